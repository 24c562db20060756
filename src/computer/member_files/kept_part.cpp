/*
 * Reads one entry out of an archive as if it were a file of its own, and words the refusals for
 * earlier versions, which cannot be had here. The arguments are resolved to an archive and an
 * entry name, the name is checked, and the bytes are read into memory under a limit. The kind of
 * the name then picks the reader: documents and pictures are laid out in a private work folder,
 * recordings are refused, and the rest is read as text straight from memory. read_file_limited
 * takes the same first steps but gives the raw bytes to its caller.
 */
#include "computer/member_files/kept_part.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/member_files/read_file.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/looks/picture_words.h"
#include "computer/looks/work_folder.h"
#include "computer/office/iwork_docs.h"

namespace dovrik::computer::member_files {

using namespace archive;
namespace {

constexpr std::string_view kArchiveNote =
    "This is inside an archive, where nothing is changed: Copy it to a folder to work on it there.";
// Begins with a space because it is joined directly to the full stop of the sentence before it.
constexpr std::string_view kFileHistory =
    " On a PC, Windows keeps them only where File History is on: they find them themselves, in the file's Properties "
    "\u2192 Previous Versions.";

// A missing path and one that is not a string both become empty text, so the callers need no check
// of their own and leave the refusal to the path's resolution.
std::string path_text(const Json& arguments) {
  auto path = arguments.find("path");
  if (path == arguments.end() || !path->is_string()) return {};
  return std::string(base::trim_white_space(path->get_ref<const std::string&>()));
}

// An entry's bytes held in memory, read by the readers of whole files as the working copy of the part.
class HeldPart final : public platform::OpenFile {
 public:
  // Takes the bytes over, so they live as long as the object and the source string need not be
  // kept.
  explicit HeldPart(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<platform::FileInfo, std::error_code> info() const override {
    platform::FileInfo out;
    out.type = platform::ItemType::file;
    out.size = bytes_.size();
    return out;
  }
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const override {
    // Must come before the subtraction below, which would wrap around for an offset past the end.
    // With 10 bytes held, a read of 4 at offset 8 gives 2, and one at offset 10 gives 0, the sign
    // of the end.
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::size_t>(into.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes_.data() + offset, n, into.data());
    return n;
  }
  // Bytes in memory have no holes, so from any offset before the end the data runs on to the end.
  std::optional<Stretch> next_data(std::uint64_t offset) const override {
    if (offset >= bytes_.size()) return std::nullopt;
    return Stretch{offset, bytes_.size()};
  }

 private:
  std::string bytes_;
};

// Compares exactly, so `kind` must be spelt as in the tables: lower case and without a dot.
bool among(std::string_view kind, std::span<const std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The recogniser and the apps read files: the entry is laid out in a private work folder that goes when the read
// is done, and the reader's answer is the part's, with its own receipt and no witness.
template <class Read>
std::expected<Json, Refusal> read_laid_out(Computer& computer, const KeptPartLabel& label, const std::string& bytes,
                                           const Read& read_file) {
  // This handle must outlive read_file below, since the copy lies in its folder and goes with it.
  auto folder = looks::make_work_folder(computer);
  if (!folder) return std::unexpected(Refusal(fmt::format("Nothing was read: {}", folder.error().message())));
  const std::filesystem::path copy = (*folder)->path() / label.name;
  auto laid = (*folder)->folder().create_new(label.name, nullptr);
  // Failing to create the copy and failing to write it are folded into one error, so both give the
  // same sentence.
  std::error_code error = laid ? (*laid)->write(bytes) : laid.error();
  if (error) return std::unexpected(Refusal(fmt::format("Nothing was read: {}", error.message())));
  // Closes the written file before the reader opens it by its path.
  laid->reset();
  std::expected<Json, Refusal> read = read_file(copy);
  DOVRIK_TRY_DO(read);
  (*read)["receipt"] = fmt::format("Read {}.", label.label);
  read->erase("witness");
  return read;
}

}  // namespace

// The word history asks for the list of versions and is no id, so it counts as no part, just like
// a blank or missing value.
std::optional<std::string> part_argument(const Json& arguments) {
  auto part = arguments.find("part");
  if (part == arguments.end() || !part->is_string()) return std::nullopt;
  std::string trimmed(base::trim_white_space(part->get_ref<const std::string&>()));
  if (trimmed.empty() || trimmed == "history") return std::nullopt;
  return trimmed;
}

bool names_archive_entry(const Computer& computer, const std::vector<std::string>& folders, const Json& arguments) {
  if (part_argument(arguments)) return true;
  auto split = split_archive_path(computer, folders, path_text(arguments));
  // A path that cannot be split also gives true. That sends the caller on to resolve_kept_part,
  // which splits it again and returns the refusal, where a false would lose it.
  if (!split) return true;
  // An empty entry means the path names the archive itself, which is read as an ordinary file.
  return split->has_value() && !(*split)->entry.empty();
}

// Succeeds only for a path that leads to an entry, given without a part. With a part it ends in a
// refusal, whose sentence depends on whether the path is an entry, cannot be resolved, or is a
// file without such a version.
std::expected<ArchivePath, Refusal> resolve_kept_part(const Computer& computer,
                                                      const std::vector<std::string>& folders,
                                                      const Json& arguments) {
  const std::string path = path_text(arguments);
  DOVRIK_TRY(split, split_archive_path(computer, folders, path));
  const bool entry = split->has_value() && !(*split)->entry.empty();
  auto part = part_argument(arguments);
  if (!part) {
    if (entry) return std::move(**split);
    return std::unexpected(Refusal(fmt::format("{} is not an earlier version or an archive's entry.", path)));
  }
  if (entry)
    return std::unexpected(
        Refusal("Nothing was read: an entry inside an archive has no earlier versions; the archive itself may."));
  // Resolved before the version is spoken of, so a path that may not be reached gets its own
  // refusal and not a sentence about versions.
  DOVRIK_TRY(file, road::resolve_member_path(computer, folders, path, true));
  // This computer lists no earlier versions, so no id is ever found.
  return std::unexpected(Refusal(fmt::format(
      "Nothing was read: {} has no earlier version {} on their computer \u2014 Read it with part history for the ids "
      "it has.",
      file_name_text(*file), *part)));
}

// For the entry docs/old/plan.txt in the archive box.zip, the name is plan.txt and the label is
// "docs/old/plan.txt in box.zip". An entry without a slash is its own name.
KeptPartLabel kept_part_label(const ArchivePath& part) {
  std::size_t slash = part.entry.rfind('/');
  return {slash == std::string::npos ? part.entry : part.entry.substr(slash + 1),
          fmt::format("{} in {}", part.entry, file_name_text(part.archive.path))};
}

std::expected<Json, Refusal> read_kept_part(Computer& computer, const office::ScriptRunner& runner,
                                            const std::vector<std::string>& folders, const Json& arguments) {
  DOVRIK_TRY(part, resolve_kept_part(computer, folders, arguments));
  // The checked name replaces the given one before the label is made, because the label's name is
  // later used to create a file in the work folder.
  DOVRIK_TRY(cleaned, check_archive_entry_name(part->entry));
  part->entry = std::move(*cleaned);
  const KeptPartLabel label = kept_part_label(*part);

  // The whole entry is held in memory from here on, which is why the read has an upper limit.
  DOVRIK_TRY(bytes, read_archive_entry(computer, part->archive, part->entry, kPartReadLimit));

  static constexpr std::array<std::string_view, 3> iwork = {"key", "pages", "numbers"};
  static constexpr std::array<std::string_view, 9> pictures = {"png", "jpg", "gif", "tif", "bmp",
                                                               "jpeg", "webp", "heic", "tiff"};
  static constexpr std::array<std::string_view, 11> recordings = {"mp3", "m4a", "wav", "aif", "aac", "caf",
                                                                  "mp4", "m4v", "mov", "aiff", "flac"};
  const std::string kind = road::file_kind(label.name);
  // The three special kinds are told by the name's ending alone; the bytes are not looked at to
  // choose a reader.
  if (among(kind, iwork))
    return read_laid_out(computer, label, *bytes, [&](const std::filesystem::path& copy) {
      auto read = office::read_iwork_document(computer, runner, copy);
      // What the app's note says of changing the file does not hold inside an archive.
      if (read) (*read)["note"] = kArchiveNote;
      return read;
    });
  if (among(kind, pictures))
    return read_laid_out(computer, label, *bytes, [&](const std::filesystem::path& copy) {
      return looks::read_picture_words(computer, looks::own_file(computer, copy));
    });
  if (among(kind, recordings))
    return std::unexpected(road::Refusal(
        "no_means",
        fmt::format("Nothing was read: on a Windows computer the words of a recording are not heard yet ({}).",
                    label.name)));

  // The entry is read from memory: no working copy is left anywhere.
  HeldPart held(std::move(*bytes));
  // The reader takes any OpenFile, so the held bytes pass for a file on the disk.
  DOVRIK_TRY(read, member_files::read_text(held, label.name, label.name));
  Json answer = Json::object();
  answer["success"] = true;
  answer["receipt"] = fmt::format("Read {}.", label.label);
  // Copied after the two fields above, so a key the reader also gives replaces the one set here.
  for (auto& item : read->items()) answer[item.key()] = std::move(item.value());
  answer.erase("witness");
  return answer;
}

// An empty optional is no failure: it tells the caller that the path names an ordinary file, which
// it must read itself. A refusal means that an entry or a version was asked for and cannot be had.
std::expected<std::optional<LimitedRead>, Refusal> read_file_limited(const Computer& computer,
                                                                     const std::vector<std::string>& folders,
                                                                     const Json& arguments, std::uint64_t limit) {
  if (!names_archive_entry(computer, folders, arguments)) return std::nullopt;
  DOVRIK_TRY(part, resolve_kept_part(computer, folders, arguments));
  DOVRIK_TRY(cleaned, check_archive_entry_name(part->entry));
  part->entry = std::move(*cleaned);
  KeptPartLabel label = kept_part_label(*part);
  DOVRIK_TRY(bytes, read_archive_entry(computer, part->archive, part->entry, limit));
  // The label's strings and the bytes are moved out, so neither may be used after this line.
  return LimitedRead{part->archive.path, std::move(label.name), std::move(*bytes), std::move(label.label)};
}

// Gives a refusal in every case: the path's own if it cannot be resolved, so that nothing is said
// about a file out of reach, and otherwise the note on earlier versions.
Refusal previous_versions_note(const Computer& computer, const std::vector<std::string>& folders,
                               std::string_view path) {
  auto file = road::resolve_member_path(computer, folders, path, true);
  if (!file) return file.error();
  return road::Refusal(
      "no_means", fmt::format("Nothing was read: {}'s earlier versions are read on a Mac.{}", file_name_text(*file),
                              kFileHistory));
}

// The counterpart for restoring: the same order of checks, with a sentence that says nothing was
// restored.
Refusal previous_versions_reply(const Computer& computer, const std::vector<std::string>& folders,
                                std::string_view path) {
  auto file = road::resolve_member_path(computer, folders, path, true);
  if (!file) return file.error();
  return road::Refusal(
      "no_means", fmt::format("Nothing was restored: {}'s earlier versions are reached on a Mac.{}",
                              file_name_text(*file), kFileHistory));
}

}  // namespace dovrik::computer::member_files
