/*
 * Copies a folder tree with a queue of source and destination pairs. Each round makes one
 * destination folder, copies the plain files of its source through copy_file_new and queues the
 * subfolders for later rounds. The first failure ends the walk and the queue, and nothing already
 * copied is taken back.
 */
#include "computer/files/copy_item.h"

#include <deque>
#include <utility>

#include <fmt/format.h>

#include "computer/acts/member_paths.h"
#include "computer/computer.h"
#include "computer/files/copy_file.h"
#include "computer/files/folder_walk.h"
#include "computer/path_text.h"

namespace dovrik::computer::files {

namespace fs = std::filesystem;

std::expected<std::uint64_t, std::string> copy_item(Computer& computer, const fs::path& source,
                                                    const fs::path& destination) {
  const platform::FileInformation& files = *computer.platform().files;
  // Without this check the walk would find the folders it had just made inside the source and go
  // on copying them.
  if (path_starts_with(destination.native(), source.native()))
    return std::unexpected(std::string("A folder is not copied into itself."));
  if (files.info(destination, false))
    return std::unexpected(
        fmt::format("{} already exists \u2014 nothing was copied.", computer.display_path(destination.native())));

  const fs::path home = canonical_home(computer);
  std::deque<std::pair<fs::path, fs::path>> queue{{source, destination}};
  std::uint64_t count = 0;
  std::string failure;
  while (!queue.empty() && failure.empty()) {
    auto [from, to] = std::move(queue.front());
    queue.pop_front();
    std::error_code error;
    // Makes the folder before any file goes into it, along with missing parents; an empty source
    // folder therefore still gets its counterpart.
    fs::create_directories(to, error);
    if (error) return std::unexpected(fmt::format("Could not make that folder: {}", error.message()));
    error = walk_folder(files, from, [&](const FolderEntry& entry) {
      // True means go on with the next entry. A folder passed over here is never queued, so
      // nothing beneath it is copied either.
      if (entry.name.starts_with('.') || acts::is_under_appdata(home, entry.path) || entry.info.link) return true;
      if (entry.info.is_folder()) {
        queue.emplace_back(entry.path, to / entry.name);
        return true;
      }
      // A pipe or a device would be read without end; only plain files are copied.
      if (!entry.info.is_file()) return true;
      auto copied = copy_file_new(*computer.platform().writes, entry.path, to / entry.name);
      if (copied) {
        ++count;
        return true;
      }
      switch (copied.error().kind) {
        case CopyFailure::exists:
          failure = fmt::format("Could not copy it: {}", std::make_error_code(std::errc::file_exists).message());
          break;
        case CopyFailure::not_whole:
          failure = fmt::format("Could not copy it: {} did not arrive whole.", entry.name);
          break;
        case CopyFailure::failed:
          failure = fmt::format("Could not copy it: {}", copied.error().text);
          break;
      }
      // Stops this walk, while the text in `failure` stops the outer loop, so folders still queued
      // are not made.
      return false;
    });
    if (error) return std::unexpected(fmt::format("Could not read it: {}", error.message()));
  }
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return count;
}

}  // namespace dovrik::computer::files
