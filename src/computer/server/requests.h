#pragma once
// What every request to the server's executor API has in common, and the executor's wire formats.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/http.h"
#include "base/json.h"
#include "computer/road/act.h"
#include "computer/road/answers.h"

namespace dovrik::computer::server {

using base::Json;

inline constexpr std::chrono::seconds kClientTimeout{45};
inline constexpr std::string_view kExecutorHeader = "X-Dovrik-Executor";
inline constexpr std::string_view kWorkspaceHeader = "X-Workspace-Id";
// An error body is read only this far; the server's account of a failure is short.
inline constexpr std::size_t kRefusalBodyCap = 64 * 1024;
// A poll answer may carry a whole write up to the digest limit, its text escaped in JSON, beside the rest.
inline constexpr std::size_t kPollBodyCap = 2 * road::kMaxHashedBytes + (1u << 20);

// The HTTP client of the poll loop, shared by every poll and act task: its default time-out and the
// runtime's stop, which ends open requests when the program quits.
struct Client {
  std::chrono::milliseconds timeout{kClientTimeout};
  std::stop_token stop;
  std::shared_ptr<base::HttpConnections> connections;  // none: a connection per request
};

// The pairing's base address (used as stored, nothing added or removed) and bearer token.
struct ServerAccess {
  std::string base;
  std::string token;
};

// What an act's task asks the server with.
struct ServerLink {
  Client client;
  ServerAccess access;
  std::string version;
};

// One request to the executor API.
struct ServerCall {
  std::string method = "GET";
  std::string path;  // follows the base; a call id in it already encoded
  base::QueryPairs query;
  std::optional<std::string> version;    // sends the executor header when set
  std::optional<std::string> workspace;  // sends X-Workspace-Id when set (empty text when none)
  std::optional<Json> json;              // compact body, content type application/json
  std::shared_ptr<const std::string> json_text;  // the same, written already
  std::optional<std::chrono::milliseconds> timeout;  // else the client's own
  std::size_t body_cap = 256u << 20;
};

using ServerResult = std::expected<base::HttpResponse, base::HttpError>;

// "desktop/" followed by the version.
std::string executor_header_value(std::string_view version);
// "/api/executor/acts/" + the call id as one path segment + `tail` ("", "/asking", "/office", "/upload").
std::string act_path(std::string_view call_id, std::string_view tail = {});
// The base, the path, and "?" with the form-encoded query when it has pairs.
std::string call_url(std::string_view base, const ServerCall& call);

base::HttpRequest server_request(const Client& client, const ServerAccess& access, const ServerCall& call);
ServerResult send_call(const Client& client, const ServerAccess& access, const ServerCall& call);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// An act as the server handed it out, read once.
using ActCall = road::Act;

// An agent turn that works in an app, for the working frame.
struct WorkingNote {
  std::string nonce;
  std::string app;
  std::string by;
};
// None when `nonce` or `app` is absent, not text or empty.
std::optional<WorkingNote> read_working_note(const Json& element);

// The members of a successful poll that the executor reads.
struct PollAnswer {
  std::vector<ActCall> acts;
  std::vector<WorkingNote> working;
  // The live nonces; none leaves the working sessions as they are.
  std::optional<std::vector<std::string>> live;
};
// A body that is not JSON gives an answer without acts, notes or live nonces.
PollAnswer read_poll_answer(std::string_view body, bool body_whole = true);
// The same for a poll's response, whose body's memory is given back once it is read: the acts keep their own.
PollAnswer take_poll_body(base::HttpResponse& response);
// The non-empty texts of `live` (repeats kept), then each act's non-empty text nonce not gathered yet;
// none when `live` is absent or not an array.
std::optional<std::vector<std::string>> live_nonces(const Json& answer, const std::vector<ActCall>& acts);

// Bodies of the notes.
Json asking_note(const std::optional<std::string>& question);
Json own_report(std::string_view machine, std::string_view said, Json files);
Json stop_note(std::string_view nonce);

struct ServerRefusal {
  std::uint16_t status = 0;
  std::optional<std::string> message;
};
// Never fails: a body cut off, over the cap, empty or not JSON gives no message.
ServerRefusal read_server_refusal(const base::HttpResponse& response);
// How an act words the server's refusal of its call.
struct RefusalWording {
  std::string_view before;  // put before the server's own message
  // The sentence when the server no longer knows the turn (404); none: worded as any other status.
  std::optional<std::string_view> ended;
  // The sentence, with {} for the status, when the server gave no message this act passes on.
  std::string_view otherwise;
  // Only these statuses have their message passed on; none: every status.
  std::vector<std::uint16_t> passed_statuses;
};
// The server's message is a status text: it may carry its reason word, which the refusal keeps.
base::Refusal server_refusal(const base::HttpResponse& response, const RefusalWording& wording);
// The trimmed "/error/message" text, else the trimmed top-level `detail` text; none when both are empty.
std::optional<std::string> server_error_text(const Json& value);

}  // namespace dovrik::computer::server
