#include "computer/looks/work_folder.h"

#include <utility>

#include "base/ids.h"

namespace dovrik::computer::looks {

std::filesystem::path temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

std::expected<WorkFolder, std::error_code> WorkFolder::make(const std::filesystem::path& in, std::string_view prefix) {
  std::filesystem::path path = in / (std::string(prefix) + base::new_uuid_v4());
  std::error_code error;
  // Made here and now, never one that was there already.
  if (!std::filesystem::create_directory(path, error)) {
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return std::unexpected(error);
  }
  WorkFolder folder(std::move(path));
  std::filesystem::permissions(folder.path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               error);
  if (error) return std::unexpected(error);
  return folder;
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
    WorkFolder gone(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);  // links inside are removed, never followed
}

}  // namespace dovrik::computer::looks
