#pragma once
// Making and renaming files so that nothing already there is replaced and no link is followed, and working on
// items through descriptors opened beneath a folder, so that what was checked is what is read or written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_info.h"

namespace dovrik::platform {

// A plain file held open by its descriptor.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // What the descriptor's item is now.
  virtual std::expected<FileInfo, std::error_code> info() const = 0;
  // What it was when it was opened, where that was looked at then; otherwise what it is now.
  virtual std::expected<FileInfo, std::error_code> info_when_opened() const { return info(); }
  // Up to `into.size()` bytes from `offset`; 0 at the end.
  virtual std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const = 0;
  // The next stretch holding data at or after `offset`, as [begin, end); none past the last data. Systems that
  // cannot tell give the whole rest of the file.
  struct Stretch {
    std::uint64_t begin = 0, end = 0;
  };
  virtual std::optional<Stretch> next_data(std::uint64_t offset) const = 0;
};

// A file made by `create_new`, open for writing (and reading back) until it is dropped.
class NewFile : public OpenFile {
 public:
  // Writes all of `bytes` after what was written before.
  virtual std::error_code write(std::string_view bytes) = 0;
  // Writes all of `bytes` at `offset`, leaving a hole where nothing was written.
  virtual std::error_code write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // Makes the file `size` bytes long; bytes not written read as zeros and take no room where the system can.
  virtual std::error_code set_size(std::uint64_t size) = 0;
  // Puts what was written on the disk.
  virtual std::error_code flush() = 0;
  // Gives it exactly the permissions `mode` (as chmod takes them), whatever it was made with.
  virtual std::error_code set_permissions(unsigned mode) = 0;
  // Lets no one but this user read or write it.
  std::error_code keep_private() { return set_permissions(0600); }
  // Copies up to `length` bytes of `from` at `offset` to the same offset of this file, in the kernel where the
  // system can (sharing the blocks where the file system does); 0 at the end of `from`. Here: through a buffer.
  virtual std::expected<std::size_t, std::error_code> copy_from(const OpenFile& from, std::uint64_t offset,
                                                                std::size_t length);

  std::expected<FileInfo, std::error_code> info() const override = 0;
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const override = 0;
  std::optional<Stretch> next_data(std::uint64_t offset) const override = 0;
};

// A folder held open by its descriptor. Every relative path is opened beneath it: no link is followed, ".."
// never leads out, and a pipe is never waited on.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The path it was opened by, for texts and for telling writes of one target apart.
  virtual const std::filesystem::path& path() const = 0;
  // A plain file: errc::is_a_directory for a folder, errc::operation_not_supported for a pipe, a device or
  // anything else that is not a plain file, errc::too_many_symbolic_link_levels (or errc::cross_device_link)
  // where a link stands in the way.
  virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> open_file(
      const std::filesystem::path& relative) const = 0;
  // A folder beneath this one; an empty `relative` opens this one again. errc::too_many_symbolic_link_levels
  // where a link stands in the way, the last name included.
  virtual std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& relative) const = 0;
  // Makes each missing folder of `relative` beneath the last and opens the deepest.
  virtual std::expected<std::unique_ptr<OpenFolder>, std::error_code> make_folders(
      const std::filesystem::path& relative) = 0;
  // Makes the one new folder `name` and opens it; errc::file_exists when anything is there, a link included.
  virtual std::expected<std::unique_ptr<OpenFolder>, std::error_code> make_folder(std::string_view name) = 0;
  // The entry itself, links not followed.
  virtual std::expected<FileInfo, std::error_code> entry_info(std::string_view name) const = 0;
  // Hands each entry (links not followed) to `take` until it gives false.
  virtual std::error_code list(const std::function<bool(std::string_view name, const FileInfo& info)>& take) const = 0;
  // A new, empty file named `name`; errc::file_exists when anything is there. With `like`, it takes that file's
  // permissions and what else the system keeps beside a file's content.
  virtual std::expected<std::unique_ptr<NewFile>, std::error_code> create_new(std::string_view name,
                                                                              const OpenFile* like) = 0;
  // Adds `bytes` at the end of the plain file `name`, which must be there, in one write, and puts the file on the
  // disk. Gives the file's size after it.
  virtual std::expected<std::uint64_t, std::error_code> append(std::string_view name, std::string_view bytes) = 0;
  // Renames the entry `from` to `to` in `into` only while nothing is there (errc::file_exists otherwise).
  virtual std::error_code rename_no_replace(std::string_view from, OpenFolder& into, std::string_view to) = 0;
  // Renames the entry `from` over `to` in this folder, replacing what is there.
  virtual std::error_code rename_over(std::string_view from, std::string_view to) = 0;
  // Removes the entry `name`, a link itself and never what it leads to; a folder only when empty.
  virtual std::error_code remove(std::string_view name) = 0;
  // The room left on the folder's file system, in bytes, where the system tells.
  virtual std::optional<std::uint64_t> free_bytes() const = 0;
  // Puts the folder's own entries on the disk: the names made, renamed and removed in it.
  virtual std::error_code flush() = 0;
  // Puts everything written on the folder's file system on the disk, for many new files at once.
  virtual std::error_code sync_file_system() { return {}; }
  // The folder that does the work, for a wrapper that hands its own folder to rename_no_replace.
  virtual OpenFolder& underlying() { return *this; }
};

// The whole content of an open file, read through its descriptor up to the size it tells (a file that grows
// meanwhile is taken as it was); errc::file_too_large beyond `limit` bytes.
std::expected<std::string, std::error_code> read_whole(const OpenFile& file, std::uint64_t limit);

// All of `from`, as far as the size it tells, copied to the end of `into`.
std::error_code copy_whole(const OpenFile& from, NewFile& into);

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
  // Opens the folder at the full path `path`, which must hold no link (links are refused, not followed, with
  // errc::too_many_symbolic_link_levels).
  virtual std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& path) = 0;
};

}  // namespace dovrik::platform
