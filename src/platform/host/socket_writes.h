#pragma once
// Writing to a stream socket whose reader may be gone, without the signal that would end this program.
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace dovrik::platform::host {

// Sends all the bytes; false when the other end is gone or the socket fails.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace dovrik::platform::host
