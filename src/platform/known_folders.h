#pragma once
#include <filesystem>
#include <optional>

namespace dovrik::platform {

// The user's known folders; an empty answer means the system could not give that folder.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::filesystem::path> profile() const = 0;
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;
  // Where the program may keep its sockets; private to the user.
  virtual std::optional<std::filesystem::path> runtime_folder() const = 0;
};

}  // namespace dovrik::platform
