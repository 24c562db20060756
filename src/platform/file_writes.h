#pragma once
// Making and renaming files so that nothing already there is replaced and no link is followed.
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace dovrik::platform {

// A file made by `create_new`, open for writing until it is dropped.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Writes all of `bytes` after what was written before.
  virtual std::error_code write(std::string_view bytes) = 0;
  // Puts what was written on the disk.
  virtual std::error_code flush() = 0;
};

class FileWrites {
 public:
  virtual ~FileWrites() = default;
  // Makes a new, empty file and opens it for writing. Fails with errc::file_exists when anything is at `path`,
  // a link included; a link there is never followed. With `like`, the new file takes that file's permissions
  // and what else the system keeps beside a file's content.
  virtual std::expected<std::unique_ptr<NewFile>, std::error_code> create_new(
      const std::filesystem::path& path, const std::filesystem::path& like = {}) = 0;
  // Renames `from` to `to` only while nothing is at `to`: otherwise errc::file_exists and nothing moves.
  virtual std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

}  // namespace dovrik::platform
