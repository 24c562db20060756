#pragma once
// The workspace folders' calls to the server: a workspace's listing, one file's download in pieces, and the
// calls that send a change (uploads, moves, new folders, the Trash). Nothing is retried; every failure comes
// back as one line of text.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "computer/config.h"
#include "computer/server/requests.h"
#include "computer/finder/place_file.h"

namespace dovrik::computer::finder {

class Places;

inline constexpr std::chrono::seconds kCallWithoutBody{45};
inline constexpr std::chrono::seconds kCallWithBody{300};
inline constexpr std::chrono::seconds kListingTimeout{45};
inline constexpr std::chrono::seconds kDownloadTimeout{600};
inline constexpr std::size_t kPieceSize = 1'048'576;

// A client with the call's own time-out; calls given the same connections reuse them (none: one per call).
server::Client place_client(std::chrono::seconds timeout, std::stop_token stop = {},
                            std::shared_ptr<base::HttpConnections> connections = nullptr);
// None before the workspace folders are set up, and while This computer is not paired.
std::optional<Pairing> current_pairing(const Places* places);

struct Bytes {
  std::string data;
};
// No body, bytes (application/octet-stream) or a JSON value (application/json).
using PlaceBody = std::variant<std::monostate, Bytes, base::Json>;

// The status, whatever it is, and the body read as JSON (null when empty or no JSON).
struct PlaceAnswer {
  std::uint16_t status = 0;
  base::Json body;
};

std::expected<PlaceAnswer, base::Refusal> place_api_request(const Pairing& pairing, std::string_view method,
                                                            std::string_view what, const base::QueryPairs& query,
                                                            const PlaceBody& body, std::string_view workspace,
                                                            const server::Client& client);
// `what` follows "/api/executor/" ("move", "folder", "file", "trash").
std::expected<PlaceAnswer, base::Refusal> call_place_api(const Places* places, std::string_view workspace,
                                                         std::string_view method, std::string_view what,
                                                         const base::QueryPairs& query, const PlaceBody& body,
                                                         std::stop_token stop = {});

struct PlaceListing {
  std::string tag;  // empty when the answer has none
  std::vector<Listed> items;
};
struct NotModified {};
using ListingOutcome = std::expected<std::variant<PlaceListing, NotModified>, base::Refusal>;

// A listing whose items are missing or unreadable fails: applying it would empty the folder.
ListingOutcome fetch_place_listing(const Pairing& pairing, const server::Client& client,
                                   const std::optional<std::string>& tag, std::string_view workspace);

// Takes one piece of a file's content at its offset; false refuses it.
using TransferSink = std::function<bool(std::uint64_t offset, std::string_view bytes)>;

// Gathers a body arriving in any pieces into whole pieces of kPieceSize, the last one shorter.
class PieceFeeder {
 public:
  // `expected` bytes at most are taken: a small file is given room for itself, not a whole piece.
  explicit PieceFeeder(TransferSink sink, std::uint64_t expected = kPieceSize) : sink_(std::move(sink)) {
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kPieceSize)));
  }
  bool add(std::string_view bytes);
  // Hands what is left; false when the sink refuses it.
  bool finish();
  std::uint64_t received() const { return offset_ + buffer_.size(); }

 private:
  TransferSink sink_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
};

std::expected<void, base::Refusal> download_to_placeholder(const Pairing& pairing, std::string_view workspace_path,
                                                           std::string_view workspace, const server::Client& client,
                                                           const TransferSink& sink, std::uint64_t expected_size);

}  // namespace dovrik::computer::finder
