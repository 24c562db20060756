#pragma once
// One small HTTP client over libcurl.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace dovrik::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// libcurl's handle of one transfer, cleaned up by its one owner.
struct HttpTransferHandle;
struct HttpTransferCleanup {
  void operator()(HttpTransferHandle* handle) const;
};
using HttpTransfer = std::unique_ptr<HttpTransferHandle, HttpTransferCleanup>;

// Connections kept open between the requests of one client, so that a request after another to the
// same server skips the connect and the TLS handshake. Requests may run at once from any thread;
// each borrows a transfer of its own, and past `most_at_once` a request waits for one to come back.
class HttpConnections {
 public:
  explicit HttpConnections(std::size_t keep_idle = 8, std::size_t most_at_once = 16);
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // A transfer ready for new options; none when `stop` came first or no transfer could be made.
  HttpTransfer take(std::stop_token stop = {});
  // Back for reuse, or, with `keep` false (a broken connection), closed.
  void give_back(HttpTransfer transfer, bool keep = true);
  std::size_t in_use() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any returned_;
  std::vector<HttpTransfer> idle_;
  std::size_t keep_idle_, most_at_once_, in_use_ = 0;
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> bearer;  // sent as "Authorization: Bearer ..."
  std::optional<std::string> body;
  std::string content_type;
  // Covers connecting, sending and the whole answer; zero: no overall limit.
  std::chrono::milliseconds timeout{45'000};
  // Zero: libcurl's own limit on connecting.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer that moves no byte for this long ends as a time-out; zero: never.
  std::chrono::milliseconds idle_timeout{0};
  // Redirects followed at most; zero follows none.
  long redirects = 0;
  // Plain http is refused, also after a redirect.
  bool https_only = false;
  // Asks for a compressed answer, which comes decoded.
  bool compressed = true;
  // Bytes of the answer's body kept at most; past it the transfer ends and `body_cut` is set.
  std::size_t body_cap = 256u << 20;
  std::stop_token stop;
  // Reused connections; none opens a connection for this request alone.
  std::shared_ptr<HttpConnections> connections;
  // When set, the body goes here piece by piece (with the answer's head) instead of into `body`; false
  // ends the transfer, which still succeeds with what came so far.
  std::function<bool(std::string_view piece, const HttpResponse& head)> on_piece;
  // False: no proxy, whatever the system's proxy settings say.
  bool use_proxy = true;
  // The certificates an https server must lead to; empty: the system's.
  std::filesystem::path trusted;
  // "host:port:address[,address]" entries answered without a name lookup.
  std::vector<std::string> resolve;
  // A time limit kept on `clock` besides `timeout`, reported as a time-out.
  const Clock* clock = nullptr;
  Clock::TimePoint deadline{};
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names in lower case
  std::string body;
  bool body_cut = false;
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  // `setup`: the request could not be made here at all (no client, no certificates to check a server with).
  enum class Kind { setup, connect, timeout, cancelled, other } kind = Kind::other;
  std::string message;
  // The status line had come when the transfer failed: it broke off during the answer.
  bool answer_started = false;
  long status = 0;  // the answer's status when one came before the transfer broke off
  std::string detail = {};  // libcurl's own account of this failure, when it gave one
};

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

}  // namespace dovrik::base
