/*
 * Carries out one copy request, from two written paths to an answer or a refusal. The paths are
 * first tested for archives, which are packed, unpacked or copied as plain files; everything else
 * is resolved to a source and a destination and goes down the folder or the file branch. Both
 * branches make their cheap refusals and open the source before the receiving folder, since
 * opening that one may create it. The copying itself is left to copy_item and copy_file_new, and a
 * file's answer also carries a record of both sides.
 */
#include "computer/member_files/copy_files.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/computer_files.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/archive/archive_roads.h"
#include "computer/archive/pack_archive.h"
#include "computer/computer.h"
#include "computer/member_files/copy_file.h"
#include "computer/member_files/copy_item.h"
#include "computer/files/sibling_records.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

// Shared by the early test, by a name taken while the bytes were being copied, and by a
// destination that is a granted folder itself.
std::string already_there(const Computer& computer, const fs::path& destination) {
  return fmt::format("{} already exists \u2014 nothing was copied. Give the copy another name.",
                     computer.display_path(destination.native()));
}

// Where the copy goes: the folder that receives it, opened (and made) beneath its granted folder.
std::expected<std::unique_ptr<platform::OpenFolder>, Refusal> receiving_folder(Computer& computer, const MemberPath& to,
                                                                               bool to_folder) {
  // For a destination folder Reports the folder itself is opened; for Reports/a.txt it is the
  // folder holding a.txt, so the last name is left for the copy.
  auto folder = to_folder ? open_member_folder(computer, to, true) : open_member_holder(computer, to, true);
  if (!folder)
    return std::unexpected(Refusal((to_folder ? "Could not make that folder: " : "Could not make its folder: ") +
                                   folder.error().message()));
  return std::move(*folder);
}

// A taken name is not tested here because copy_item refuses it. When copy_item fails midway, the
// files it had finished are still put in place, so its refusal is passed on unchanged and does not
// mean that nothing was copied.
std::expected<Json, Refusal> copy_folder(Computer& computer, const MemberPath& from, const MemberPath& to,
                                         bool to_folder, const fs::path& destination, std::stop_token stop) {
  // Tested before any folder is made, so that a refused copy leaves nothing behind.
  if (is_within(destination, from.path)) return std::unexpected(Refusal("A folder is not copied into itself."));
  // Opened before the receiving folder, so that an unreadable source creates no empty folders.
  auto source = open_member_folder(computer, from);
  if (!source) return std::unexpected(Refusal(fmt::format("Could not read it: {}", source.error().message())));
  DOVRIK_TRY(into, receiving_folder(computer, to, to_folder));
  const std::string name = destination.filename().string();
  DOVRIK_TRY(count, member_files::copy_item(computer, **source, **into, name, std::move(stop)));
  // The count covers plain files only: links, pipes and files that could not be opened are
  // skipped, so a tree of nothing but links answers 0 files.
  return done_answer(
      fmt::format("Copied {} to {} ({} files).", name, computer.display_path(destination.native()), *count),
      act_record("copied", name, true));
}

std::expected<Json, Refusal> copy_file(Computer& computer, const MemberPath& from, const MemberPath& to,
                                       bool to_folder, const fs::path& destination, std::stop_token stop) {
  // The kind is tested before any folder is made, so that a refused copy leaves nothing behind.
  std::string kind = file_kind(from.path.native());
  // Copying a.txt to b.md is refused, txt against md. A copy into a folder keeps the original's
  // name and so its kind.
  if (file_kind(destination.native()) != kind)
    return std::unexpected(
        Refusal(fmt::format("Nothing was copied: a copy keeps its kind, so its name ends in {} as the original's does.",
                            kind.empty() ? std::string("no extension") : "." + kind)));
  auto source = open_member_file(computer, from);
  if (!source) return std::unexpected(Refusal(fmt::format("Could not copy it: {}", source.error().message())));
  DOVRIK_TRY(into, receiving_folder(computer, to, to_folder));
  const std::string name = destination.filename().string();
  // Spares reading a large file for a name already taken. It is no guarantee: something may appear
  // there during the copy, which the exists case below answers with the same sentence.
  if ((*into)->entry_info(name)) return std::unexpected(Refusal(already_there(computer, destination)));

  // Lets the temporary sibling be recorded while it exists. The facts argument keeps its default,
  // so before and after are filled in for the steps below.
  files::SiblingRecords records = files::sibling_records(computer);
  auto copied = member_files::copy_file_new(**source, **into, name, std::move(stop), &records);
  if (!copied) {
    switch (copied.error().kind) {
      case member_files::CopyFailure::exists:
        return std::unexpected(Refusal(already_there(computer, destination)));
      case member_files::CopyFailure::not_whole:
        return std::unexpected(Refusal(fmt::format("Nothing was copied: {} did not arrive whole.", name)));
      case member_files::CopyFailure::stopped:
        return std::unexpected(Refusal(member_files::stopped_sentence(name)));
      case member_files::CopyFailure::no_room:
        // Names the original, whose size is what did not fit, where the other cases name the copy.
        return std::unexpected(Refusal(member_files::no_room_sentence(from.path.filename().string(), copied.error())));
      case member_files::CopyFailure::failed:
        break;
    }
    return std::unexpected(Refusal(fmt::format("Could not copy it: {}", copied.error().text)));
  }

  // A copy of a file the agent read, unchanged since, counts as read too.
  const Json& digest = copied->after["sha256"];
  // The digest is null for a file too large to hash, so such a copy is not noted as seen, even if
  // the agent read the original.
  if (digest.is_string() && seen_digest(computer, from.path.native()) == digest.get<std::string>())
    note_file_seen(computer, destination.native(), copied->after);

  const std::string shown_from = computer.display_path(from.path.native());
  // The missing side of each record is null: the original has only its state before, the copy only
  // its state after, and its from field ties the two together.
  Json original = change_record(shown_from, copied->before, nullptr);
  Json copy = change_record(computer.display_path(destination.native()), nullptr, copied->after);
  copy["from"] = shown_from;
  Json answer = done_answer(fmt::format("Copied {} to {}. The original is as it was.", from.path.filename().string(),
                                        computer.display_path(destination.native())),
                            act_record("copied", name, true));
  set_witness(answer, Json::array({std::move(original), std::move(copy)}));
  return answer;
}

}  // namespace

std::expected<Json, Refusal> copy_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view from_text, std::string_view to_text,
                                        std::stop_token stop) {
  // Trimmed for the two tests below and the refusal text; the functions called get the text as it
  // was written.
  std::string_view to_written = base::trim_white_space(to_text);
  const bool into_folder = to_written.ends_with('/');
  // A trailing slash wins over the ending: out.zip/ is a folder to copy into, out.zip an archive
  // to pack.
  const bool to_archive = !into_folder && file_kind(to_written) == "zip";

  // Yields nothing when the source is not in an archive, and an empty entry when it is the archive
  // itself. So a.zip to b.zip passes all three tests and is copied as a plain file, while an entry
  // of a.zip to b.zip is refused.
  DOVRIK_TRY(through, archive::split_archive_path(computer, folders, from_text));
  if (*through && !(*through)->entry.empty() && to_archive)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was packed: {} is inside an archive \u2014 Copy it to a folder first, then Copy that to {}.",
        (*through)->entry, to_written)));
  // An archive copied to another ZIP name is copied as the file it is.
  if (*through && !to_archive) return archive::copy_out_of_archive(computer, folders, **through, to_text);
  if (!*through && to_archive) return archive::pack_archive(computer, folders, from_text, to_text);

  DOVRIK_TRY(from, resolve_member_item(computer, folders, from_text, true));
  auto from_info = computer.platform().files->info(from->path, true);

  DOVRIK_TRY(to, resolve_member_item(computer, folders, to_text, false));
  auto to_info = computer.platform().files->info(to->path, true);
  const bool to_folder = into_folder || (to_info && to_info->is_folder());
  // Without a last name the destination below would be the receiving folder itself.
  if (to_folder && !from->path.has_filename()) return std::unexpected(Refusal("Nothing to copy."));
  const fs::path destination = to_folder ? to->path / from->path.filename() : to->path;
  // With nothing beneath the granted folder, no name is left for the copy to take.
  if (!to_folder && to->beneath.empty()) return std::unexpected(Refusal(already_there(computer, destination)));

  if (from_info && from_info->is_folder())
    return copy_folder(computer, *from, *to, to_folder, destination, std::move(stop));
  // A source whose info could not be had comes here too, and is refused when it cannot be opened.
  return copy_file(computer, *from, *to, to_folder, destination, std::move(stop));
}

}  // namespace dovrik::computer::member_files
