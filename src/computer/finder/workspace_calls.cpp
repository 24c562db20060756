/*
 * Builds the folders' requests to the server, sends them and turns each answer into a value or a
 * refusal. Listings and changes share one path: a call is made from method, name and query, the
 * pairing adds the address and token, and the body is read as JSON. A download takes the same
 * start but streams: its body goes through a PieceFeeder to the caller's sink, so the file is
 * never held whole in memory. The feeder's running count is what the size checks compare with the
 * expected size.
 */
#include "computer/finder/workspace_calls.h"

#include <charconv>

#include <fmt/format.h>

#include "computer/finder/places.h"

namespace dovrik::computer::finder {
namespace {

using base::Json;

constexpr std::string_view kApi = "/api/executor/";

server::ServerCall place_call(std::string_view method, std::string_view what, const base::QueryPairs& query,
                                std::string_view workspace) {
  server::ServerCall call;
  call.method = std::string(method);
  call.path = fmt::format("{}{}", kApi, what);
  call.query = query;
  call.workspace = std::string(workspace);
  return call;
}

base::HttpRequest place_request(const Pairing& pairing, const server::Client& client,
                                const server::ServerCall& call) {
  return server::server_request(client, server::ServerAccess{pairing.api, pairing.token}, call);
}

// The whole value must be one number: "120" gives 120, while "120 bytes", an empty value or one
// too large for 64 bits gives none, just as a missing header does. None means that the length is
// unknown, not that it is zero.
std::optional<std::uint64_t> declared_length(const base::HttpResponse& head) {
  auto value = head.header("content-length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

constexpr std::string_view kSizeMoved = "its size moved";
constexpr std::string_view kRefusedPiece = "Windows refused a piece";

}  // namespace

server::Client place_client(std::chrono::seconds timeout, std::stop_token stop,
                            std::shared_ptr<base::HttpConnections> connections) {
  return server::Client{std::chrono::duration_cast<std::chrono::milliseconds>(timeout), std::move(stop),
                        std::move(connections)};
}

std::optional<Pairing> current_pairing(const Places* places) {
  if (places == nullptr) return std::nullopt;
  return places->computer().config_snapshot().pairing;
}

std::expected<PlaceAnswer, base::Refusal> place_api_request(const Pairing& pairing, std::string_view method,
                                                            std::string_view what, const base::QueryPairs& query,
                                                            const PlaceBody& body, std::string_view workspace,
                                                            const server::Client& client) {
  server::ServerCall call = place_call(method, what, query, workspace);
  if (const auto* json = std::get_if<Json>(&body)) call.json = *json;
  base::HttpRequest request = place_request(pairing, client, call);
  // Raw bytes are put on the finished request, since only a JSON body travels through the call
  // itself.
  if (const auto* bytes = std::get_if<Bytes>(&body)) {
    request.body = bytes->data;
    request.content_type = "application/octet-stream";
  } else if (!request.body && method != "GET") {
    request.body = std::string();  // announced as empty, so the server does not wait for one
  }
  auto sent = base::http_send(request);
  if (!sent) return std::unexpected(base::Refusal(sent.error().message));
  auto parsed = base::parse_json_strict(sent->body);
  // An unreadable body is no failure here: the status still reaches the caller, who has to judge
  // both.
  return PlaceAnswer{static_cast<std::uint16_t>(sent->status), parsed ? std::move(*parsed) : Json(nullptr)};
}

std::expected<PlaceAnswer, base::Refusal> call_place_api(const Places* places, std::string_view workspace,
                                                         std::string_view method, std::string_view what,
                                                         const base::QueryPairs& query, const PlaceBody& body,
                                                         std::stop_token stop) {
  auto pairing = current_pairing(places);
  if (!pairing) return std::unexpected(base::Refusal("not paired"));
  // The body decides the time-out: 45 seconds without one, 300 seconds with bytes or JSON, as an
  // upload may take long.
  bool bodyless = std::holds_alternative<std::monostate>(body);
  auto client = place_client(bodyless ? kCallWithoutBody : kCallWithBody, std::move(stop), places->connections());
  return place_api_request(*pairing, method, what, query, body, workspace, client);
}

ListingOutcome fetch_place_listing(const Pairing& pairing, const server::Client& client,
                                   const std::optional<std::string>& tag, std::string_view workspace) {
  base::HttpRequest request = place_request(pairing, client, place_call("GET", "files", {}, workspace));
  // The tag is kept without quotes and gets them here, as If-None-Match requires: abc is sent as
  // "abc". Without a tag the server has nothing to compare, so the full listing is asked for.
  if (tag) request.headers.emplace_back("If-None-Match", fmt::format("\"{}\"", *tag));
  auto sent = base::http_send(request);
  if (!sent) return std::unexpected(base::Refusal(sent.error().message));
  // This has to come before the test for 200, which would turn an unchanged listing into a
  // refusal.
  if (sent->status == 304) return NotModified{};
  if (sent->status != 200) return std::unexpected(base::Refusal(fmt::format("the listing answered {}", sent->status)));
  // Judged before parsing, so that a cut body is reported as too long and not as broken JSON.
  if (sent->body_cut) return std::unexpected(base::Refusal("the listing was too long to read"));
  auto answer = base::parse_json_strict(sent->body);
  if (!answer)
    return std::unexpected(base::Refusal(fmt::format("error decoding response body: {}", answer.error().message)));
  PlaceListing listing;
  listing.tag = base::text_member(*answer, "tag").value_or("");
  const Json* items = base::member(*answer, "items");
  if (items == nullptr) return std::unexpected(base::Refusal("the listing holds no items"));
  auto read = read_listed_list(*items);
  if (!read)
    return std::unexpected(
        base::Refusal(fmt::format("the listing's items could not be read: {}", read.error().message)));
  listing.items = std::move(*read);
  return listing;
}

// With 1,500,000 bytes arriving first, 1,048,576 go to the sink at offset 0 and 451,424 wait in
// the buffer. If 600,000 more follow, 597,152 of them fill the buffer, which goes out at offset
// 1,048,576, and 2,848 wait. Every piece handed on here is therefore whole and starts at a
// multiple of kPieceSize. After a refusal the offset stays where it was.
bool PieceFeeder::add(std::string_view bytes) {
  while (!bytes.empty()) {
    // A whole piece that arrives at once is handed on where it stands; the buffer never grows past one piece.
    if (buffer_.empty() && bytes.size() >= kPieceSize) {
      if (!sink_(offset_, bytes.substr(0, kPieceSize))) return false;
      offset_ += kPieceSize;
      bytes.remove_prefix(kPieceSize);
      continue;
    }
    std::size_t take = std::min(bytes.size(), kPieceSize - buffer_.size());
    buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (buffer_.size() < kPieceSize) continue;
    if (!sink_(offset_, buffer_)) return false;
    offset_ += kPieceSize;
    buffer_.clear();
  }
  return true;
}

// Call this once the body has ended, as the short piece it hands on would break the alignment of
// any that followed. A body that ends exactly on a piece boundary leaves nothing, and the sink is
// not called again.
bool PieceFeeder::finish() {
  if (buffer_.empty()) return true;
  if (!sink_(offset_, buffer_)) return false;
  offset_ += buffer_.size();
  buffer_.clear();
  return true;
}

std::expected<void, base::Refusal> download_to_placeholder(const Pairing& pairing, std::string_view workspace_path,
                                                           std::string_view workspace, const server::Client& client,
                                                           const TransferSink& sink, std::uint64_t expected_size) {
  base::HttpRequest request =
      place_request(pairing, client, place_call("GET", "file", {{"path", std::string(workspace_path)}}, workspace));
  PieceFeeder feeder(sink, expected_size);
  // Holds the reason whenever a callback below stops the transfer; the callbacks themselves can
  // only answer false.
  std::optional<std::string> failed;
  bool head_checked = false;
  // The status and the declared length are judged before any piece is handed on.
  auto check_head = [&](const base::HttpResponse& head) -> bool {
    head_checked = true;
    if (!server::is_success(head.status)) failed = fmt::format("dovrik answered {}", head.status);
    else if (auto length = declared_length(head); length && *length != expected_size) failed = std::string(kSizeMoved);
    return !failed;
  };
  request.on_piece = [&](std::string_view piece, const base::HttpResponse& head) {
    if (!head_checked && !check_head(head)) return false;
    // Tested before the feeder takes the bytes, so nothing past the expected size reaches the
    // sink: with 10 expected and 8 received, a piece of 3 is refused whole.
    if (feeder.received() + piece.size() > expected_size) {
      failed = std::string(kSizeMoved);
      return false;
    }
    if (!feeder.add(piece)) {
      failed = std::string(kRefusedPiece);
      return false;
    }
    return true;
  };
  auto sent = base::http_send(request);
  // Looked at before the result of the send, so that the caller gets the precise reason for a stop
  // made here.
  if (failed) return std::unexpected(base::Refusal(*failed));
  if (!sent) return std::unexpected(base::Refusal(sent.error().message));
  // Without a body no piece arrives and the head is still unjudged; an empty file passes through
  // here, and so does an error status with no text.
  if (!head_checked && !check_head(*sent)) return std::unexpected(base::Refusal(*failed));
  // A body that ended early fails before its tail is handed on, though whole pieces may already
  // have reached the sink. Success therefore means that exactly expected_size bytes were taken.
  if (feeder.received() != expected_size) return std::unexpected(base::Refusal(kSizeMoved));
  if (!feeder.finish()) return std::unexpected(base::Refusal(kRefusedPiece));
  return {};
}

}  // namespace dovrik::computer::finder
