#pragma once
// The program's work folders on this machine. They live in "com.dovrik.desktop" inside $XDG_RUNTIME_DIR where
// that folder is this user's and closed to others, else inside the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), never in the shared temporary folder, where another user could lay a folder ready under a name the
// program would use. The place is opened without following a link, must be this user's, and is kept mode 0700;
// each work folder is made in it through its descriptor.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/host/unique_fd.h"
#include "platform/work_folders.h"

namespace dovrik::platform::host {

class HostWorkFolders final : public WorkFolders {
 public:
  // The place from the environment, chosen at the first use.
  HostWorkFolders() = default;
  // The place given: a folder that is made where missing and checked the same way.
  explicit HostWorkFolders(std::filesystem::path place) : place_(std::move(place)) {}

  std::expected<std::unique_ptr<WorkFolder>, std::error_code> make(std::string_view prefix) const override;
  void remove_leftovers() const override;

 private:
  // The place held open; opened again when it went away meanwhile.
  std::expected<std::shared_ptr<const UniqueFd>, std::error_code> open_place(bool again) const;

  mutable std::mutex mutex_;
  mutable std::optional<std::filesystem::path> place_;
  mutable std::shared_ptr<const UniqueFd> held_;
};

// Where this user's work folders go, from the environment (see above).
std::filesystem::path work_place_from_environment();

// Removes everything in the folder open as `folder`, each folder beneath opened through its own descriptor and
// no link followed; the first failure, with as much removed as could be.
std::error_code remove_folder_contents(int folder);

}  // namespace dovrik::platform::host
