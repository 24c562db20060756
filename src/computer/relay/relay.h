#pragma once
// Relaying the agent's requests to a tool server on this computer that the member allowed.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/http.h"
#include "base/json.h"
#include "computer/road/answers.h"

namespace dovrik::shell {
class App;
}

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::relay {

using base::Json;

inline constexpr std::size_t kRelayBodyLimit = 4'194'304;
inline constexpr std::size_t kRelayAnswerLimit = 16'777'216;
inline constexpr std::chrono::seconds kRelayTimeout{60};
inline constexpr std::chrono::seconds kServerQuestionTimeout{120};

struct RelayRequest {
  std::string url;      // the serialised address the request goes to
  std::string host;     // 127.0.0.1, localhost or [::1]
  std::string port;     // always given
  std::string address;  // host:port, the server's name in every sentence and in the settings
  std::string method;   // POST or DELETE
  base::HttpHeaders headers;
  std::string body;
};

road::Refusal not_local_server_text(std::string_view url);
// Only the headers a tool server needs, with printable ASCII values; names lower-cased.
base::HttpHeaders relay_header_filter(const Json& headers);
std::expected<RelayRequest, road::Refusal> relay_request(const Json& arguments);

struct StreamScan {
  std::size_t resume = 0;
  bool found = false;
};
// Examines the complete events of an event stream from `start` for the JSON-RPC answer.
StreamScan relay_response(std::string_view buffer, std::size_t arrived, std::size_t start);

// True when the member allowed `address` before or allows it now (then it is stored). Blocks; one question
// at a time under `question_lock`.
bool ask_server_once(const shell::App& app, Computer& computer, const std::string& address, std::mutex& question_lock);

// Sends the request and reads the answer; the whole exchange is bounded on `clock`. `trusted`: the
// certificates an https server must lead to; empty: the system's.
Json relay_exchange(const RelayRequest& request, const base::Clock& clock, std::stop_token stop = {},
                    const std::filesystem::path& trusted = {});

}  // namespace dovrik::computer::relay
