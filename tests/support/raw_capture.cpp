/*
 * Serves a single connection from a background thread on a loopback port that the system picks,
 * and hands the request's head to the test through a promise. The constructor knows the port
 * before it starts the thread, so base() is right as soon as the object exists; the destructor
 * joins the thread before it closes the listener.
 */
#include "support/raw_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace dovrik::testing {

RawCapture::RawCapture() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind asked for port 0, so getsockname is what tells which port the system chose.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
      received_.set_value("");
      return;
    }
    int fd = ::accept(listener_, nullptr, nullptr);
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)!::write(fd, reply, sizeof reply - 1);
    ::close(fd);
    // Keeps the last header's CRLF and drops the blank line: for "A: b\r\n\r\n" find gives 4, so 6
    // characters stay.
    received_.set_value(data.substr(0, data.find("\r\n\r\n") + 2));
  });
}

RawCapture::~RawCapture() {
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

// Good for one call, as a promise gives out its future once and throws on a second request. The
// six seconds outlast the thread's five-second wait for a connection.
std::string RawCapture::head() {
  auto f = received_.get_future();
  if (f.wait_for(std::chrono::seconds(6)) != std::future_status::ready) return "";
  return f.get();
}

}  // namespace dovrik::testing
