/*
 * Resolves the path, then makes a folder when it ends in a slash or writes a text file whole. An
 * existing file is replaced only when the digest now on disk equals the one recorded as seen; a
 * new name goes through a writer that reports a file which turned up meanwhile. After either write
 * the new facts are recorded as seen, so the agent can write again without a read in between. The
 * answer carries a record of the file before and after.
 */
#include "computer/member_files/write_file.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/computer_files.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "computer/files/sibling_records.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 31> kWholeWriteRefusedKinds = {
    "doc", "docx", "xls",  "xlsx", "ppt",  "pptx", "key", "pages", "numbers", "odt", "ods",
    "odp", "pdf",  "hwp",  "hwpx", "png",  "jpg",  "jpeg", "gif", "webp",    "heic", "tiff",
    "tif", "bmp",  "ico",  "mp3",  "m4a",  "wav",  "mp4", "mov",  "zip"};

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9; A9 & C0 is 80, so the pair counts as one.
std::size_t characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Refusal not_read(std::string_view name) {
  return Refusal(fmt::format(
      "Nothing written: {} already exists and you have not read it. Read it first, then write the whole new text.",
      name));
}

std::expected<Json, Refusal> make_folder(Computer& computer, const MemberPath& item) {
  auto made = open_member_folder(computer, item, true);
  if (!made) return std::unexpected(Refusal(fmt::format("Could not make that folder: {}", made.error().message())));
  return done_answer(fmt::format("Made the folder {}/.", computer.display_path(item.path.native())),
                     act_record("wrote", item.path.filename().string(), true));
}

}  // namespace

bool is_whole_write_refused_kind(std::string_view kind) {
  return std::find(kWholeWriteRefusedKinds.begin(), kWholeWriteRefusedKinds.end(), kind) !=
         kWholeWriteRefusedKinds.end();
}

std::expected<Json, Refusal> write_file(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path, std::string_view text) {
  DOVRIK_TRY(item, resolve_member_item(computer, folders, path, false));
  if (base::trim_white_space(path).ends_with('/')) return make_folder(computer, *item);
  const fs::path* file = &item->path;
  // Checked before the holder is opened, because that step may make folders: a refused kind leaves
  // nothing behind.
  if (is_whole_write_refused_kind(file_kind(file->native())))
    return std::unexpected(
        Refusal("Only a text file is written whole. An office file (Word, Excel, PowerPoint, Keynote, Pages, Numbers) "
                "changes with ComputerEditFile; a file made in the workspace is put here with ComputerSaveFile."));
  auto holder = open_member_holder(computer, *item, true);
  if (!holder) return std::unexpected(Refusal(fmt::format("Could not make its folder: {}", holder.error().message())));
  platform::OpenFolder& folder = **holder;
  files::SiblingRecords records = files::sibling_records(computer);

  const std::string name = file->filename().string();
  // Existence comes from the entry, not from opening it. A file that is there but cannot be opened
  // therefore still takes the replace branch, where it is refused, and is not treated as new.
  const bool existed = folder.entry_info(name).has_value();
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open =
      std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (existed) open = folder.open_file(name);
  Json before = open ? file_facts(**open) : Json(nullptr);
  if (existed) {
    // When the file could not be opened, `before` is null and so is `digest`; the string test
    // below then refuses the write.
    const Json& digest = before.is_object() ? before["sha256"] : before;
    std::optional<std::string> seen = seen_digest(computer, file->native());
    if (!seen) return std::unexpected(not_read(name));
    if (!digest.is_string() || *seen != digest.get<std::string>())
      return std::unexpected(Refusal(fmt::format(
          "Nothing written: {} has changed since you last read it \u2014 it was edited outside dovrik. Read it "
          "again, then write the whole new text, keeping what changed.",
          name)));
    // `open` surely holds a file here: a string digest can only have come from facts taken through
    // it.
    if (auto failure = files::replace_file_safely(folder, name, text, open->get(), &records))
      return std::unexpected(Refusal(std::move(*failure)));
  } else if (auto made = files::write_new_file(folder, name, text, &records); !made) {
    // Something came to be at the path since it was looked at: a file the agent has not read.
    if (made.error().exists) return std::unexpected(not_read(name));
    return std::unexpected(Refusal(made.error().sentence));
  }

  Json after = written_file_facts(folder, name, text);
  // Without this the agent's next write would be refused, since the recorded digest would still be
  // that of the replaced text.
  note_file_seen(computer, file->native(), after);
  Json answer =
      done_answer(fmt::format("{} {} ({} characters).", existed ? "Replaced" : "Wrote", name, characters(text)),
                  act_record("wrote", name, true));
  set_witness(answer, Json::array({change_record(computer.display_path(file->native()), before, after)}));
  return answer;
}

}  // namespace dovrik::computer::member_files
