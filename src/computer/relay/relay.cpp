/*
 * Passes an agent's HTTP request to a server on this computer and turns the outcome into a Json
 * answer. relay_request checks the arguments and rebuilds the URL, ask_server_once gets the
 * member's permission for that host and port, and relay_exchange sends the request and gathers the
 * reply. For an event stream it runs relay_response over the growing buffer after each piece, so
 * reading can end at the event that holds the answer, without waiting for the server to close.
 * relay_exchange does not test the permission itself; its caller must have it first.
 */
#include "computer/relay/relay.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer.h"
#include "computer/questions.h"
#include "computer/settings_changes.h"
#include "context/url_pattern.h"

namespace dovrik::computer::relay {
namespace {

constexpr std::string_view kOnlyPostOrDelete =
    "Nothing was done: only a message (POST) or the end of a session (DELETE) is sent to a server on this computer.";
constexpr std::string_view kTooLargeRequest =
    "Nothing was done: the request is larger than the 4 MB sent to a server on this computer.";

// Line breaks and other control characters fail, so a header value that passes cannot start a
// second header. Bytes from 0x80 up fail whether char is signed or not, and empty text passes.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A response header's value as the agent sees it: tabs and printable ASCII only, else nothing.
std::string kept_header(const base::HttpResponse& response, std::string_view name) {
  std::string value = response.header(name).value_or("");
  bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  return plain ? value : std::string();
}

// A missing key and a value that is not a string both give empty text, so a missing method is
// later refused like a wrong one.
std::string text_argument(const Json& arguments, std::string_view key) {
  const Json* value = arguments.is_object() ? base::member(arguments, key) : nullptr;
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Joins the event's data: lines with line breaks, as server-sent events define, and parses the
// result as one JSON message. {"id":1,"result":{}} counts as an answer; a notification without an
// id, or a request from the server with neither result nor error, does not, so the stream is read
// on.
bool answers_request(std::string_view event) {
  std::string text = base::utf8_lossy(event);
  std::string data;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      if (any) data += '\n';
      data += line;
      any = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!any) return false;
  // Parsing without exceptions gives a discarded value on bad JSON, which the object test then
  // turns into false.
  Json message = Json::parse(data, nullptr, false);
  if (!message.is_object()) return false;
  auto id = message.find("id");
  return id != message.end() && !id->is_null() && (message.contains("result") || message.contains("error"));
}

}  // namespace

road::Refusal not_local_server_text(std::string_view url) {
  return road::Refusal("no_means", fmt::format("Nothing was done: {} is not an address on this computer. A server "
                                               "here is reached only at 127.0.0.1, localhost or ::1.",
                                               url));
}

// Names are compared in lower case and kept that way. A header off the list, or with a value that
// is not plain text, is dropped silently and does not fail the request.
base::HttpHeaders relay_header_filter(const Json& headers) {
  static constexpr std::string_view kKept[] = {"accept", "content-type", "mcp-session-id", "mcp-protocol-version"};
  base::HttpHeaders kept;
  if (!headers.is_object()) return kept;
  for (const auto& [name, value] : headers.items()) {
    std::string lower = base::ascii_lower(name);
    if (std::find(std::begin(kKept), std::end(kKept), lower) == std::end(kKept)) continue;
    if (!value.is_string() || !printable_ascii(value.get_ref<const std::string&>())) continue;
    kept.emplace_back(std::move(lower), value.get<std::string>());
  }
  return kept;
}

std::expected<RelayRequest, road::Refusal> relay_request(const Json& arguments) {
  std::string url_argument = text_argument(arguments, "url");
  auto parsed = context::parse_url(base::trim_white_space(url_argument));
  if (!parsed) return std::unexpected(not_local_server_text(url_argument));
  const context::ParsedUrl& url = *parsed;
  // The host is compared whole, so localhost.example.com does not pass, and the IPv6 form carries
  // its brackets.
  bool local_host = url.host == "127.0.0.1" || url.host == "localhost" || url.host == "[::1]";
  if ((url.scheme != "http" && url.scheme != "https") || !url.username.empty() || !url.password.empty() || !local_host)
    return std::unexpected(not_local_server_text(url_argument));

  RelayRequest request;
  request.host = url.host;
  request.port = !url.port.empty() ? url.port : url.scheme == "http" ? "80" : "443";
  request.address = request.host + ":" + request.port;
  // Built from the parts read here, so the client cannot read the address another way.
  std::string path = url.path;
  std::replace(path.begin(), path.end(), '\\', '/');
  request.url = url.scheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port) + path;
  if (!url.query.empty()) request.url += "?" + url.query;

  request.method = ascii_upper(text_argument(arguments, "method"));
  if (request.method != "POST" && request.method != "DELETE")
    return std::unexpected(road::Refusal("no_means", kOnlyPostOrDelete));

  const Json* headers = arguments.is_object() ? base::member(arguments, "headers") : nullptr;
  if (headers != nullptr) request.headers = relay_header_filter(*headers);

  request.body = text_argument(arguments, "body");
  if (request.body.size() > kRelayBodyLimit) return std::unexpected(road::Refusal(kTooLargeRequest));
  return request;
}

// Walks the complete events from start on. An event ends at an empty line, with or without a
// carriage return: in "data: 1\n\n" the end is 7 and the next event starts at 9. Without an answer
// it returns the start of the first unfinished event, which the caller passes back as start once
// more bytes have come.
StreamScan relay_response(std::string_view buffer, std::size_t arrived, std::size_t start) {
  arrived = std::min(arrived, buffer.size());
  std::size_t position = start;
  while (position < arrived && arrived - position >= 2) {
    std::size_t end = std::string_view::npos;
    std::size_t after = 0;
    // Looks only at bytes that have arrived; a line break that is the last of them waits for the
    // next piece to show whether an empty line follows.
    for (std::size_t i = buffer.find('\n', position); i != std::string_view::npos && i + 1 < arrived;
         i = buffer.find('\n', i + 1)) {
      if (buffer[i + 1] == '\n') {
        end = i;
        after = i + 2;
        break;
      }
      if (buffer[i + 1] == '\r' && i + 2 < arrived && buffer[i + 2] == '\n') {
        end = i;
        after = i + 3;
        break;
      }
    }
    if (end == std::string_view::npos) break;
    if (answers_request(buffer.substr(position, end - position))) return {after, true};
    position = after;
  }
  return {position, false};
}

// The lock is held while the question is open, and the settings are read under it. A second call
// for the same address therefore waits, then finds the first one's permission in place of asking
// again. Only an allow reaches add_server.
bool ask_server_once(const shell::App& app, Computer& computer, const std::string& address, std::mutex& question_lock) {
  std::lock_guard lock(question_lock);
  Config settings = computer.config_snapshot();
  if (std::find(settings.servers.begin(), settings.servers.end(), address) != settings.servers.end()) return true;
  bool allowed = ask_member(app, fmt::format("Let your dovrik agent use the server at {} on this computer?", address),
                            "It can then use every tool that server offers, in your conversations. dovrik reaches it "
                            "through this app, only while This computer is on. You are asked once for this address; "
                            "if you don't answer, nothing is sent.",
                            "Allow", "Don't allow", kServerQuestionTimeout);
  if (allowed) add_server(computer, address);
  return allowed;
}

Json relay_exchange(const RelayRequest& request, const base::Clock& clock, std::stop_token stop,
                    const std::filesystem::path& trusted) {
  // The sentences arrive as runtime values, hence fmt::runtime; one without a placeholder simply
  // leaves the address unused.
  auto failed = [&](std::string_view sentence, std::string_view error) {
    Json answer = road::refusal_answer(base::Refusal(fmt::format(fmt::runtime(sentence), request.address)));
    answer["error"] = std::string(error);
    return answer;
  };
  constexpr std::string_view kTimeout = "Nothing came back from the server at {} on their computer within a minute.";

  std::string buffer;
  bool too_large = false;
  std::optional<bool> stream;  // known once the head has come
  StreamScan scan;

  base::HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.headers = request.headers;
  if (request.method == "POST") http.body = request.body;
  http.timeout = kRelayTimeout;
  http.stop = std::move(stop);
  http.use_proxy = false;
  http.trusted = trusted;
  if (request.host == "localhost") http.resolve.push_back("localhost:" + request.port + ":127.0.0.1,::1");
  http.clock = &clock;
  http.deadline = clock.now() + kRelayTimeout;
  // Runs for each piece of the body, and returning false ends the reading. It captures locals by
  // reference, which holds because http_send is done with them before this function returns.
  http.on_piece = [&](std::string_view piece, const base::HttpResponse& head) {
    if (!stream)
      stream = base::starts_with_ignoring_ascii_case(kept_header(head, "content-type"), "text/event-stream");
    buffer.append(piece);
    // Exactly the limit still passes. The test comes before the scan, so a piece that crosses the
    // limit is refused even if it completes the answer.
    if (buffer.size() > kRelayAnswerLimit) {
      too_large = true;
      return false;
    }
    if (stream.value_or(false)) {
      scan = relay_response(buffer, buffer.size(), scan.resume);
      if (scan.found) return false;
    }
    return true;
  };

  auto response = base::http_send(http);
  if (!response) {
    // The order of these tests matters: a time-out is reported as such even when part of the
    // answer had come, and the last sentence is left for the case where nothing answered.
    if (response.error().kind == base::HttpError::Kind::setup)
      return failed("Nothing was done: the request could not be made on this computer.", "client");
    if (response.error().kind == base::HttpError::Kind::timeout) return failed(kTimeout, "timeout");
    if (response.error().answer_started)
      return failed("The server at {} on their computer stopped answering partway.", "cut_off");
    return failed("Nothing was done: nothing answered at {} on their computer \u2014 the app that serves it may be "
                  "closed, or its server switched off. Tell them in one line.",
                  "no_server");
  }
  if (too_large)
    return failed("The server at {} on their computer answered with more than the 16 MB dovrik reads from it, so its "
                  "answer was not read.",
                  "too_large");

  // success tells that the exchange took place; the server's own verdict is in status, which is
  // not judged here.
  Json answer = Json::object();
  answer["success"] = true;
  answer["receipt"] = fmt::format("Relayed to {}.", request.address);
  answer["status"] = response->status;
  answer["content_type"] = kept_header(*response, "content-type");
  answer["mcp_session_id"] = kept_header(*response, "mcp-session-id");
  // The whole buffer goes back, including earlier events and any bytes that came after the
  // answering one; broken UTF-8 is replaced so that the text fits in JSON.
  answer["body"] = base::utf8_lossy(buffer);
  return answer;
}

}  // namespace dovrik::computer::relay
