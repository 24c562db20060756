#pragma once
// A client of the program's local socket for tests: one JSON object per line each way.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace dovrik::testing {

class LineClient {
 public:
  // Connects, retrying in real time for at most `limit` while the socket is not there yet.
  explicit LineClient(const std::filesystem::path& socket, std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send_line(const std::string& line);
  bool send(const base::Json& value) { return send_line(base::to_compact(value)); }
  // As many of `bytes` as the socket takes now, without waiting.
  std::size_t send_without_waiting(std::string_view bytes);
  // Whether the program closes the connection within `limit` (lines that arrive meanwhile are dropped).
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next line, waiting at most `limit`; none on time-out or end.
  std::optional<base::Json> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Skips lines until one holds `key` (an answer holds "id", an event "event").
  std::optional<base::Json> next_with(const std::string& key, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  std::string in_;
};

}  // namespace dovrik::testing
