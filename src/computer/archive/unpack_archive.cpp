#include "computer/archive/unpack_archive.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "computer/files/sibling_file.h"

namespace dovrik::computer::archive {
namespace {

namespace fs = std::filesystem;

std::string unpack_failed_text(std::string_view entry, std::string_view error) {
  return fmt::format("Could not unpack {}: {}", entry, error);
}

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

// The folders already made under the destination, each held open until the files made in it are in place.
class MadeFolders {
 public:
  MadeFolders(platform::OpenFolder& root, files::SiblingsTogether& together) : root_(root), together_(together) {}
  std::expected<platform::OpenFolder*, std::error_code> at(const std::string& relative) {
    if (relative.empty()) return &root_;
    if (relative == last_name_ && last_) return last_;
    auto made = root_.make_folders(fs::path(relative));
    if (!made) return std::unexpected(made.error());
    last_ = &together_.hold(std::move(*made));
    last_name_ = relative;
    return last_;
  }
  // The files made so far, put in place; the folders held go with them.
  std::optional<std::string> place() {
    last_ = nullptr;
    last_name_.clear();
    auto placed = together_.place(root_);
    if (!placed.error) return std::nullopt;
    return fmt::format("Could not write {}: {}", placed.name, placed.error.message());
  }

 private:
  platform::OpenFolder& root_;
  files::SiblingsTogether& together_;
  platform::OpenFolder* last_ = nullptr;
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
  for (const auto& entry : entries) stated += entry.size;
  if (stated > limits.bytes)
    return std::unexpected(
        Refusal(fmt::format("Nothing was unpacked: {} holds {} unpacked, more than the {} dovrik unpacks at "
                            "once.",
                            name, size_text(static_cast<double>(stated)), limit_text)));

  std::unique_ptr<platform::OpenFolder> root;
  if (!single) {
    auto made = destination.holder.make_folder(destination.name);
    if (!made)
      return std::unexpected(Refusal(fmt::format("Could not make {}: {}", destination.shown, made.error().message())));
    root = std::move(*made);
    destination.made = true;
  }
  files::SiblingsTogether together;
  std::optional<MadeFolders> folders;
  if (root) folders.emplace(*root, together);
  std::unordered_set<std::string> files_made;

  UnpackCount count;
  std::vector<char> buffer(1 << 16);
  for (const auto& entry : entries) {
    if (folders && together.full())
      if (auto failed = folders->place()) return std::unexpected(Refusal(*failed));
    std::string_view relative = entry.name;
    if (!prefix.empty() && relative.starts_with(prefix)) relative.remove_prefix(prefix.size());

    platform::OpenFolder* into = &destination.holder;
    std::string file_name = destination.name;
    if (!single) {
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
      auto made = folders->at(parent);
      if (!made)
        return std::unexpected(
            Refusal(fmt::format("Could not make {}'s folder: {}", relative, made.error().message())));
      into = *made;
      if (!files_made.emplace(relative).second)
        return std::unexpected(Refusal(fmt::format("Nothing was unpacked: {} holds {} twice.", name, entry.name)));
    } else if (entry.is_folder) {
      continue;
    }

    auto reader = open_entry(archive, entry);
    if (!reader) return std::unexpected(reader.error());
    auto sibling = std::make_unique<files::SiblingWrite>(*into, file_name, records);
    auto file = sibling->create();
    if (!file) return std::unexpected(Refusal(fmt::format("Could not write {}: {}", relative, file.error().message())));
    // What this entry may still take of the budget, and one byte to tell that it ran past it.
    const std::uint64_t room = limits.bytes - count.bytes;
    std::uint64_t written = 0;
    while (written <= room) {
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
    if (written != entry.size)
      return std::unexpected(
          Refusal(unpack_failed_text(entry.name, "its data does not match the size its archive states")));
    if (mark && details) details->write_zone_identifier(**file, *mark);
    if (single) {
      if (std::error_code error = sibling->place_as_new()) {
        if (error == std::errc::file_exists)
          return std::unexpected(Refusal(fmt::format("Nothing was unpacked: {} holds {} twice.", name, entry.name)));
        return std::unexpected(Refusal(fmt::format("Could not write {}: {}", relative, error.message())));
      }
      destination.made = true;
    } else {
      together.keep(std::move(sibling));
    }
    count.bytes += written;
    ++count.files;
  }
  if (folders)
    if (auto failed = folders->place()) return std::unexpected(Refusal(*failed));
  return count;
}

}  // namespace dovrik::computer::archive
