#pragma once
// An https server on 127.0.0.1 for downloads: a certificate made at test time, replies a test sets per path,
// bodies that can stall half way until the test lets them go on.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dovrik::testing {

struct TlsReply {
  int status = 200;
  std::string body;
  std::optional<std::string> declared_length;  // else the body's own length
  std::optional<std::size_t> stall_after;       // bytes of the body sent before waiting for `release`
  std::string location;                          // a Location header when not empty
};

class TlsServer {
 public:
  // Makes its certificate for 127.0.0.1 in `folder` (tls-cert.pem, tls-key.pem).
  explicit TlsServer(const std::filesystem::path& folder);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool ready() const { return listener_ >= 0; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path certificate() const { return certificate_; }
  void on(const std::string& path, TlsReply reply);
  void release();
  std::size_t requests(const std::string& path) const;

 private:
  void serve();
  void answer(int fd);

  std::filesystem::path certificate_, key_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, TlsReply> replies_;
  std::map<std::string, std::size_t> counts_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace dovrik::testing
