/*
 * Talks to a Unix stream socket with newline-ended JSON text, in blocking calls bounded by a
 * steady-clock deadline. Received bytes gather in `in_`, from which next() cuts lines; next_with()
 * filters on top of it, while ended() reads straight from the socket and leaves `in_` as it is. A
 * failed connection leaves `fd_` at -1, which the sending and waiting calls check.
 */
#include "support/line_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace dovrik::testing {

LineClient::LineClient(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // POSIX leaves a socket's state unspecified after a failed connect, so the next attempt needs
    // a new one.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
    ::close(fd_);
    fd_ = -1;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LineClient::~LineClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineClient::send_line(const std::string& line) {
  std::string bytes = line + "\n";
  // MSG_NOSIGNAL turns a closed peer into a false result; without it SIGPIPE could end the test
  // process.
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::size_t LineClient::send_without_waiting(std::string_view bytes) {
  if (fd_ < 0) return 0;
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool LineClient::ended(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an orderly end, and an error such as a reset counts as one too; EINTR and EAGAIN go
    // round again with the time left.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

std::optional<base::Json> LineClient::next(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines come before the deadline check, so two lines from one recv serve two calls,
    // even with no time left. Lines that fail to parse are dropped, and a partial line stays for a
    // later call.
    if (auto nl = in_.find('\n'); nl != std::string::npos) {
      auto line = base::parse_json_strict(std::string_view(in_).substr(0, nl));
      in_.erase(0, nl + 1);
      if (line) return *line;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    in_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<base::Json> LineClient::next_with(const std::string& key, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The limit spans the whole search, so skipped lines use it up; they are gone for later calls.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = next(left);
    if (!line) return std::nullopt;
    if (base::member(*line, key) != nullptr) return line;
  }
}

}  // namespace dovrik::testing
