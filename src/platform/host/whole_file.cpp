#include "platform/host/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/encoding.h"
#include "base/digest.h"
#include "platform/host/unique_fd.h"

namespace dovrik::platform::host {
namespace {

std::error_code last_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

}  // namespace

std::error_code replace_file_whole(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = file.parent_path() / ("." + file.filename().string() + "." +
                                                     base::hex_lower(base::random_bytes(6)) + ".tmp");
  auto failed = [&](std::error_code error) {
    ::unlink(temp.c_str());
    return error;
  };
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return last_error();
    while (!text.empty()) {
      ssize_t put = ::write(fd.get(), text.data(), text.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return failed(last_error());
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    if (::fsync(fd.get()) != 0) return failed(last_error());
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return failed(last_error());
  UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return last_error();
  return {};
}

}  // namespace dovrik::platform::host
