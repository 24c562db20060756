/*
 * Builds the HTTP requests to the server and reads what comes back. server_request joins the
 * client's settings, the access and one ServerCall, and send_call sends the result. Poll replies
 * end in poll_answer_of whether they were copied or taken over, and error replies go through
 * server_refusal to become a sentence. The readers leave out parts that are missing or of the
 * wrong type instead of failing the whole reply.
 */
#include "computer/server/requests.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace dovrik::computer::server {
namespace {

// Text of white space alone counts as absent, which lets server_error_text go on to its next
// source.
std::optional<std::string> trimmed_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = base::trim_white_space(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string executor_header_value(std::string_view version) { return "desktop/" + std::string(version); }

std::string act_path(std::string_view call_id, std::string_view tail) {
  std::string path = "/api/executor/acts/";
  // "." and ".." would be taken as steps of the path and post the answer elsewhere.
  if (call_id == "." || call_id == "..") {
    // One "%2E" for each dot: ".." with the tail "/asking" gives
    // "/api/executor/acts/%2E%2E/asking".
    for (std::size_t i = 0; i < call_id.size(); ++i) path += "%2E";
  } else {
    path += base::percent_encode_segment(call_id);
  }
  path += tail;
  return path;
}

// Base and path are joined as they stand, so the path brings its own leading slash and a base that
// ends in one would double it.
std::string call_url(std::string_view base, const ServerCall& call) {
  std::string url(base);
  url += call.path;
  if (!call.query.empty()) {
    url += '?';
    url += base::form_encode_query(call.query);
  }
  return url;
}

base::HttpRequest server_request(const Client& client, const ServerAccess& access, const ServerCall& call) {
  base::HttpRequest request;
  request.method = call.method;
  request.url = call_url(access.base, call);
  request.bearer = access.token;
  // Being set is what counts for both headers, not being non-empty: an empty version still sends
  // "desktop/".
  if (call.version) request.headers.emplace_back(std::string(kExecutorHeader), executor_header_value(*call.version));
  if (call.workspace) request.headers.emplace_back(std::string(kWorkspaceHeader), *call.workspace);
  // `json` wins when both bodies are set. With neither, the request has no body and no content
  // type.
  if (call.json) request.body = base::to_compact(*call.json);
  else if (call.json_text) request.body = *call.json_text;
  if (request.body) request.content_type = "application/json";
  request.timeout = call.timeout.value_or(client.timeout);
  request.body_cap = call.body_cap;
  request.stop = client.stop;
  request.connections = client.connections;
  return request;
}

ServerResult send_call(const Client& client, const ServerAccess& access, const ServerCall& call) {
  return base::http_send(server_request(client, access, call));
}

std::optional<WorkingNote> read_working_note(const Json& element) {
  auto nonce = base::text_member(element, "nonce");
  auto app = base::text_member(element, "app");
  if (!nonce || nonce->empty() || !app || app->empty()) return std::nullopt;
  return WorkingNote{std::move(*nonce), std::move(*app), base::text_member(element, "by").value_or("")};
}

// Nothing and an empty list differ: without a `live` array the result is nothing, even when acts
// have nonces. Otherwise the acts' nonces join the list unless already in it, so live ["a"] with
// acts "a" and "b" gives ["a", "b"].
std::optional<std::vector<std::string>> live_nonces(const Json& answer, const std::vector<ActCall>& acts) {
  const Json* live = base::member(answer, "live");
  if (live == nullptr || !live->is_array()) return std::nullopt;
  std::vector<std::string> nonces;
  for (const Json& e : *live)
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) nonces.push_back(e.get<std::string>());
  for (const ActCall& act : acts) {
    std::string nonce = act.nonce_text();
    if (!nonce.empty() && std::find(nonces.begin(), nonces.end(), nonce) == nonces.end())
      nonces.push_back(std::move(nonce));
  }
  return nonces;
}

namespace {

PollAnswer poll_answer_of(std::expected<Json, base::JsonError> parsed) {
  PollAnswer out;
  if (!parsed) return out;
  Json& answer = *parsed;
  if (auto acts = answer.find("acts"); acts != answer.end() && acts->is_array())
    for (Json& act : *acts) out.acts.emplace_back(std::move(act));
  // Must follow the loop above, as it reads the nonces from the acts already moved into `out`.
  out.live = live_nonces(answer, out.acts);
  if (const Json* working = base::member(answer, "working"); working != nullptr && working->is_array())
    for (const Json& e : *working)
      if (auto note = read_working_note(e)) out.working.push_back(std::move(*note));
  return out;
}

}  // namespace

PollAnswer read_poll_answer(std::string_view body, bool body_whole) {
  if (!body_whole) return {};
  return poll_answer_of(base::parse_json_strict(body));
}

PollAnswer take_poll_body(base::HttpResponse& response) {
  // The body leaves `response` even when it was cut, so the caller must not read it afterwards.
  std::string body = std::move(response.body);
  if (response.body_cut) return {};
  // The body is read where it stands: its one long text, a write's, keeps the body's memory.
  return poll_answer_of(base::parse_json_strict_taking(std::move(body)));
}

Json asking_note(const std::optional<std::string>& question) {
  Json body = Json::object();
  body["asking"] = question ? Json(*question) : Json(nullptr);
  return body;
}

Json own_report(std::string_view machine, std::string_view said, Json files) {
  // Anything but an array is sent as an empty list, so `files` is an array in each report.
  if (!files.is_array()) files = Json::array();
  Json body = Json::object();
  body["machine"] = std::string(machine);
  body["said"] = std::string(said);
  body["files"] = std::move(files);
  return body;
}

Json stop_note(std::string_view nonce) {
  Json body = Json::object();
  body["nonce"] = std::string(nonce);
  return body;
}

// The error's message comes before `detail`; a blank message with the detail "Busy" gives "Busy".
std::optional<std::string> server_error_text(const Json& value) {
  if (const Json* error = base::member(value, "error"))
    if (auto message = trimmed_text(base::member(*error, "message"))) return message;
  return trimmed_text(base::member(value, "detail"));
}

ServerRefusal read_server_refusal(const base::HttpResponse& response) {
  ServerRefusal refusal;
  refusal.status = static_cast<std::uint16_t>(response.status);
  // A cut or oversized body is not parsed, but the status is already stored, so the caller can
  // still word its refusal by it.
  if (response.body_cut || response.body.size() > kRefusalBodyCap) return refusal;
  if (auto parsed = base::parse_json_strict(response.body)) refusal.message = server_error_text(*parsed);
  return refusal;
}

// The order decides the wording. A 404 takes `ended` when that is given, whatever the server
// wrote. Next comes the server's message behind `before`, if the status is in `passed_statuses` or
// that list is empty. Otherwise the status fills `otherwise`: a 500 without a message turns "({})"
// into "(500)".
base::Refusal server_refusal(const base::HttpResponse& response, const RefusalWording& wording) {
  ServerRefusal refusal = read_server_refusal(response);
  if (refusal.status == 404 && wording.ended) return base::Refusal(*wording.ended);
  const auto& passed = wording.passed_statuses;
  if (refusal.message && (passed.empty() || std::ranges::find(passed, refusal.status) != passed.end()))
    return base::Refusal::from_status(std::string(wording.before) + *refusal.message);
  // `otherwise` is a format string read at run time with the status as its one argument; a second
  // placeholder would make fmt throw.
  return base::Refusal(fmt::vformat(wording.otherwise, fmt::make_format_args(refusal.status)));
}

}  // namespace dovrik::computer::server
