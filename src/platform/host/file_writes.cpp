#include "platform/host/file_writes.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dovrik::platform::host {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class HostNewFile final : public NewFile {
 public:
  explicit HostNewFile(int fd) : fd_(fd) {}
  ~HostNewFile() override { ::close(fd_); }

  std::error_code write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return std::make_error_code(std::errc::io_error);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  std::error_code flush() override {
    if (::fsync(fd_) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// Extended attributes stand for what Windows keeps in a file's other streams; one that cannot be carried over
// (another namespace, a file system without them) is left behind.
void copy_extended_attributes(const std::filesystem::path& from, int fd) {
  ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::listxattr(from.c_str(), names.data(), names.size());
  if (size <= 0) return;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = ::getxattr(from.c_str(), name, value.data(), value.size());
    if (length < 0) continue;
    ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0);
  }
}

}  // namespace

std::expected<std::unique_ptr<NewFile>, std::error_code> HostFileWrites::create_new(
    const std::filesystem::path& path, const std::filesystem::path& like) {
  // Private until it has the permissions of `like`, so no other user reads it meanwhile.
  mode_t mode = like.empty() ? 0666 : 0600;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  auto file = std::make_unique<HostNewFile>(fd);
  if (!like.empty()) {
    struct stat st {};
    if (::stat(like.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    copy_extended_attributes(like, fd);
  }
  return file;
}

std::error_code HostFileWrites::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
  return rename_by_link(from, to);
}

std::error_code rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return last_error();
    // A rename replaces an empty folder, and only that one: the folder just made for it.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      std::error_code error = last_error();
      ::rmdir(to.c_str());
      return error;
    }
    return {};
  }
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    std::error_code error = last_error();
    ::unlink(to.c_str());
    return error;
  }
  return {};
}

}  // namespace dovrik::platform::host
