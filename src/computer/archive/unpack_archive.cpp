/*
 * Writes chosen entries of an archive to the disk, either one file or a whole new folder. The
 * listing is judged first, for count, encryption, links and stated sizes, and nothing is made if
 * it fails. Each entry is then read in pieces against a budget shared by all of them, since the
 * stated sizes are only the archive's word. A single file is placed by its own sibling; a folder
 * is filled under a hidden name and placed once at the end. `destination.made` tells the caller
 * whether the result got its name.
 */
#include "computer/archive/unpack_archive.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/try.h"
#include "computer/files/sibling_file.h"

namespace dovrik::computer::archive {
namespace {

namespace fs = std::filesystem;

std::string unpack_failed_text(std::string_view entry, std::string_view error) {
  return fmt::format("Could not unpack {}: {}", entry, error);
}

// Every piece is tested, so "docs/.git/x" is left out along with the hidden folder above it. The
// leading dot also catches "..", and the empty piece catches a name that starts with a slash.
bool is_left_out(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view piece = relative.substr(start, end - start);
    if (piece.empty() || piece.starts_with('.') || piece == "__MACOSX") return true;
    start = end + 1;
  }
  return false;
}

// The folder of the entries being written, opened beneath the new folder; the last one is kept, as an archive
// mostly lists a folder's entries together.
class EntryFolders {
 public:
  explicit EntryFolders(platform::OpenFolder& root) : root_(root) {}
  // The pointer belongs to this object and holds until a call with another folder lets the kept
  // one go. An empty name means the new folder itself.
  std::expected<platform::OpenFolder*, std::error_code> at(const std::string& relative) {
    if (relative.empty()) return &root_;
    if (last_ && relative == last_name_) return last_.get();
    // Dropped before the next one is made, so that after a failure the old name finds no folder to
    // reuse.
    last_.reset();
    DOVRIK_TRY(made, root_.make_folders(fs::path(relative)));
    last_ = std::move(*made);
    last_name_ = relative;
    return last_.get();
  }

 private:
  platform::OpenFolder& root_;
  std::unique_ptr<platform::OpenFolder> last_;
  std::string last_name_;
};

}  // namespace

std::expected<UnpackCount, Refusal> unpack_archive(platform::FileDetails* details, const ZipArchive& archive,
                                                   const std::vector<ArchiveEntry>& entries,
                                                   std::string_view prefix, bool single,
                                                   UnpackDestination& destination,
                                                   const std::optional<platform::OriginMark>& mark,
                                                   files::SiblingRecords* records, const UnpackLimits& limits) {
  const std::string& name = archive.name();
  const std::string limit_text = size_text(limits.bytes);
  if (entries.size() > limits.entries)
    return std::unexpected(
        Refusal(fmt::format("Nothing was unpacked: {} holds more than {} entries, more than dovrik unpacks at once.",
                            name, limits.entries)));
  // One locked entry refuses the whole request, even if it would have been left out below.
  for (const auto& entry : entries)
    if (entry.encrypted)
      return std::unexpected(Refusal(
          fmt::format("Nothing was unpacked: {} is encrypted ({}), and dovrik does not unpack a locked archive.", name,
                      entry.name)));
  for (const auto& entry : entries)
    if (entry.is_link)
      return std::unexpected(road::Refusal(
          "never", fmt::format("Nothing was unpacked: {} holds a link ({}), and dovrik makes no link and follows none.",
                               name, entry.name)));
  unsigned __int128 stated = 0;  // the sum of sizes an archive may state, which 64 bits do not always hold
  // Two entries stating 2^63 bytes each would come to 0 in 64 bits and slip under the limit.
  for (const auto& entry : entries) stated += entry.size;
  if (stated > limits.bytes)
    return std::unexpected(
        Refusal(fmt::format("Nothing was unpacked: {} holds {} unpacked, more than the {} dovrik unpacks at "
                            "once.",
                            name, size_text(static_cast<double>(stated)), limit_text)));

  auto cannot_make = [&](std::error_code error) {
    return Refusal(fmt::format("Could not make {}: {}", destination.shown, error.message()));
  };
  // The entries are made in a hidden folder that takes the destination's name once they are all on the disk, so
  // that a kill or a power cut leaves the destination whole or absent; what a kill leaves hidden, the next start
  // takes away.
  std::optional<files::NewFolderWhole> whole;
  std::unique_ptr<platform::OpenFolder> root;
  if (!single) {
    if (destination.holder.entry_info(destination.name))
      return std::unexpected(cannot_make(std::make_error_code(std::errc::file_exists)));
    whole.emplace(destination.holder, destination.name, records);
    auto made = whole->create();
    if (!made) return std::unexpected(cannot_make(made.error()));
    root = std::move(*made);
  }
  std::optional<EntryFolders> folders;
  if (root) folders.emplace(*root);

  UnpackCount count;
  std::vector<char> buffer(1 << 16);
  for (const auto& entry : entries) {
    std::string_view relative = entry.name;
    // Unpacking the folder docs takes "docs/" off, so docs/img/a.png lands as img/a.png in the
    // destination. For a single file the prefix is empty and the name serves the messages.
    if (!prefix.empty() && relative.starts_with(prefix)) relative.remove_prefix(prefix.size());

    platform::OpenFolder* into = &destination.holder;
    std::string file_name = destination.name;
    if (!single) {
      // Skipped without a word and not counted in the receipt.
      if (relative.empty() || is_left_out(relative)) continue;
      if (entry.is_folder) {
        auto made = folders->at(std::string(relative));
        if (!made)
          return std::unexpected(Refusal(fmt::format("Could not make {}: {}", relative, made.error().message())));
        continue;
      }
      std::size_t slash = relative.rfind('/');
      std::string parent = slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
      file_name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
      // Makes the parent folders as well, since an archive may hold a file without listing its
      // folder.
      auto made = folders->at(parent);
      if (!made)
        return std::unexpected(
            Refusal(fmt::format("Could not make {}'s folder: {}", relative, made.error().message())));
      into = *made;
    } else if (entry.is_folder) {
      continue;
    }

    DOVRIK_TRY(reader, open_entry(archive, entry));
    // A single file is made whole in its sibling; in the new folder, under its own name.
    files::SiblingWrite sibling(*into, file_name, single ? records : nullptr,
                                single ? files::MadeIn::sibling : files::MadeIn::new_folder);
    auto file = sibling.create();
    // The new folder began empty, so a name already there means that an earlier entry wrote it.
    if (!file && file.error() == std::errc::file_exists)
      return std::unexpected(Refusal(fmt::format("Nothing was unpacked: {} holds {} twice.", name, entry.name)));
    if (!file) return std::unexpected(Refusal(fmt::format("Could not write {}: {}", relative, file.error().message())));
    // What this entry may still take of the budget, and one byte to tell that it ran past it.
    const std::uint64_t room = limits.bytes - count.bytes;
    std::uint64_t written = 0;
    while (written <= room) {
      // With 60 bytes of room, at most 61 are asked for in all: ending at 60 fits, and a 61st byte
      // proves the entry too large without unpacking the rest. `count.bytes` never passes the
      // limit, so `room` cannot wrap.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room + 1 - written));
      auto n = (*reader)->read(buffer.data(), want);
      if (!n) return std::unexpected(Refusal(unpack_failed_text(entry.name, n.error().sentence)));
      if (*n == 0) break;
      if (std::error_code error = (*file)->write(std::string_view(buffer.data(), *n)))
        return std::unexpected(Refusal(unpack_failed_text(entry.name, error.message())));
      written += *n;
    }
    if (written > room)
      return std::unexpected(Refusal(fmt::format(
          "Nothing was unpacked: {} unpacks to more than the {} dovrik unpacks at once.", name, limit_text)));
    // Data that ends early or runs past its stated size is refused, even when it fits the budget.
    if (written != entry.size)
      return std::unexpected(
          Refusal(unpack_failed_text(entry.name, "its data does not match the size its archive states")));
    // Written while the file is still open, before a single file or the new folder takes its final
    // name.
    if (mark && details) details->write_zone_identifier(**file, *mark);
    if (single) {
      if (std::error_code error = sibling.place_as_new()) {
        if (error == std::errc::file_exists)
          return std::unexpected(Refusal(fmt::format("Nothing was unpacked: {} holds {} twice.", name, entry.name)));
        return std::unexpected(Refusal(fmt::format("Could not write {}: {}", relative, error.message())));
      }
      // Set only after the placing, because the caller removes the destination of a failed copy
      // when this is true.
      destination.made = true;
    } else {
      // The file already bears its own name; the folder around it is placed after the last entry.
      sibling.keep_in_new_folder();
    }
    count.bytes += written;
    ++count.files;
  }
  if (whole) {
    // The open folders are let go before the new folder takes its name, `folders` first because it
    // refers to `root`.
    folders.reset();
    root.reset();
    std::error_code error = whole->place_as_new();
    // Asked before the error is looked at, so that a folder which got its name despite an error is
    // known to the caller as its own.
    destination.made = whole->placed();
    if (error) return std::unexpected(cannot_make(error));
  }
  return count;
}

}  // namespace dovrik::computer::archive
