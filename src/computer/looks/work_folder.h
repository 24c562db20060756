#pragma once
// The private folders in which looks leave their work files.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace dovrik::computer::looks {

// The system's temporary folder.
std::filesystem::path temporary_folder();

// A fresh folder "{prefix}{random UUID}" in `in`, made exclusively and readable by this user alone; it goes,
// with everything in it and without following links, when this goes.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::error_code> make(const std::filesystem::path& in,
                                                         std::string_view prefix = "dovrik-see-");
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace dovrik::computer::looks
