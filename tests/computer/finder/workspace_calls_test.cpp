/*
 * Runs a place's HTTP calls against a fake server: fetching the listing, downloading a file piece
 * by piece, and sending changes. A test sets the answer for a method and path, makes the call,
 * then checks the result and often the request the server recorded. The listing and download calls
 * are handed a pairing and a client, whereas call_place_api gets both from the Places object and
 * refuses before sending anything when there is no pairing. Refusals come back as values that
 * carry a sentence, and those sentences are part of what is checked.
 */
#include "computer/finder/workspace_calls.h"

#include <gtest/gtest.h>

#include "finder_fixture.h"

namespace dovrik::computer::finder {
namespace {

using base::Json;
using Piece = std::pair<std::uint64_t, std::size_t>;

class WorkspaceCalls : public FinderTest {
 protected:
  // Reads the optional pairing directly, so it may be called only while the computer is paired.
  Pairing pairing() const { return *computer->config_snapshot().pairing; }
  server::Client client() const { return place_client(kListingTimeout); }

  // Runs one download with a sink that notes the offset and size of each piece and gathers the
  // bytes. With refuse set, the sink still records the piece and then returns false, which has to
  // end the download with an error. The pieces are appended to the caller's vector, so a vector
  // reused across calls keeps earlier entries.
  std::expected<void, base::Refusal> download(std::uint64_t expected, std::vector<Piece>& pieces, bool refuse = false) {
    std::string content;
    auto sink = [&](std::uint64_t offset, std::string_view bytes) {
      pieces.emplace_back(offset, bytes.size());
      content.append(bytes);
      return !refuse;
    };
    auto done = download_to_placeholder(pairing(), "Reports/q 1.bin", "w1", place_client(kDownloadTimeout), sink,
                                        expected);
    last_content = content;
    return done;
  }
  std::string last_content;
};

TEST_F(WorkspaceCalls, AListingCarriesTheTagInQuotesAndReadsItsItems) {
  server.on("GET", "/api/executor/files",
            testing::reply(200, R"({"tag":"t2","items":[{"path":"a.txt","size":3},{"path":"D","folder":true}]})"));
  auto listing = fetch_place_listing(pairing(), client(), std::string("xyz"), "w1");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  auto& got = std::get<PlaceListing>(*listing);
  EXPECT_EQ(got.tag, "t2");
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_EQ(got.items[0].path, "a.txt");
  EXPECT_TRUE(got.items[1].folder);

  auto sent = server.requests_to("GET", "/api/executor/files");
  ASSERT_EQ(sent.size(), 1u);
  // The tag is held bare and gains its quotes in the header, where HTTP requires them for an
  // entity tag.
  EXPECT_EQ(sent[0].header("If-None-Match"), "\"xyz\"");
  EXPECT_EQ(sent[0].header("X-Workspace-Id"), "w1");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer dk_test");
  EXPECT_EQ(sent[0].header("X-Dovrik-Executor"), "");
  EXPECT_EQ(sent[0].query, "");

  ASSERT_TRUE(fetch_place_listing(pairing(), client(), std::nullopt, "w1").has_value());
  // Index 1 is the second call, as the server keeps the earlier request. Counting the header
  // proves it is absent and not just empty when no tag is known.
  EXPECT_EQ(server.requests_to("GET", "/api/executor/files")[1].headers.count("If-None-Match"), 0u);
}

TEST_F(WorkspaceCalls, ListingOutcomesByAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // "listing", "not modified" or the error
  } cases[] = {
      {304, "", "not modified"},
      {204, "", "the listing answered 204"},
      {500, "{}", "the listing answered 500"},
      {200, R"({"items":[]})", "listing"},
      {200, R"({"tag":"t"})", "error"},
      {200, R"({"tag":"t","items":{"a":1}})", "error"},
      {200, R"({"tag":"t","items":[{"path":"a"},{"path":"b","size":-1}]})", "error"},
      {200, "not json", "error"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/api/executor/files", testing::reply(c.status, c.body));
    auto got = fetch_place_listing(pairing(), client(), std::nullopt, "w1");
    std::string outcome = !got                                            ? "error"
                          : std::holds_alternative<NotModified>(*got) ? "not modified"
                                                                        : "listing";
    // Refusals by status must match word for word; the other cases are compared only by kind.
    if (c.outcome.starts_with("the listing")) {
      ASSERT_FALSE(got.has_value()) << c.status;
      EXPECT_EQ(got.error(), c.outcome);
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body;
    }
  }
  server.on("GET", "/api/executor/files", testing::reply(200, R"({"items":[]})"));
  auto untagged = fetch_place_listing(pairing(), client(), std::nullopt, "w1");
  // A missing tag reads as an empty one.
  EXPECT_EQ(std::get<PlaceListing>(*untagged).tag, "");
}

TEST_F(WorkspaceCalls, ADownloadArrivesInWholePiecesOfOneMebibyte) {
  std::string file(3'000'000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the piece size. The second piece
  // therefore starts with 39 where the first starts with 0, so swapped or repeated pieces would
  // show in the comparison below.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 251);
  server.on("GET", "/api/executor/file", testing::reply(200, file, "application/octet-stream"));
  std::vector<Piece> pieces;
  auto done = download(3'000'000, pieces);
  ASSERT_TRUE(done.has_value()) << done.error();
  // Two full pieces of 1,048,576 bytes leave 3,000,000 - 2,097,152 = 902,848 for the last. Only
  // the final piece may be short.
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 1'048'576}, {1'048'576, 1'048'576}, {2'097'152, 902'848}}));
  EXPECT_EQ(last_content, file);
  auto sent = server.requests_to("GET", "/api/executor/file");
  ASSERT_EQ(sent.size(), 1u);
  // The path travels as one query value, so its slash is escaped and its space becomes a plus.
  EXPECT_EQ(sent[0].query, "path=Reports%2Fq+1.bin");
  EXPECT_EQ(sent[0].header("X-Workspace-Id"), "w1");
}

TEST_F(WorkspaceCalls, ADownloadWhoseSizeMovedHandsNothing) {
  server.on("GET", "/api/executor/file", testing::reply(200, "0123456789", "application/octet-stream"));
  std::vector<Piece> pieces;
  // The body has ten bytes, fewer than the twelve expected here and more than the eight expected
  // below. Either way the sink must see nothing, or a placeholder would receive part of a file
  // that has changed.
  auto done = download(12, pieces);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "its size moved");
  EXPECT_TRUE(pieces.empty());

  done = download(8, pieces);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "its size moved");
  EXPECT_TRUE(pieces.empty());
}

TEST_F(WorkspaceCalls, DownloadRefusalsAndAnEmptyFile) {
  std::vector<Piece> pieces;
  server.on("GET", "/api/executor/file", testing::reply(404, "{}"));
  EXPECT_EQ(download(2, pieces).error(), "dovrik answered 404");
  server.on("GET", "/api/executor/file", testing::reply(200, "", "application/octet-stream"));
  // An empty file succeeds without the sink being called, since there is no piece to hand over.
  EXPECT_TRUE(download(0, pieces).has_value());
  EXPECT_TRUE(pieces.empty());
  server.on("GET", "/api/executor/file", testing::reply(200, "ab", "application/octet-stream"));
  EXPECT_EQ(download(2, pieces, true).error(), "Windows refused a piece");
  // The two earlier downloads added nothing, so this single entry is the refused piece.
  EXPECT_EQ(pieces, (std::vector<Piece>{{0, 2}}));
}

TEST(PieceFeeder, HowTheBodyArrivesDoesNotChangeThePieces) {
  // The arrival sizes run from single bytes to the whole body and include one byte either side of
  // a piece, where leftovers have to carry over correctly from one add to the next.
  for (std::size_t arrival : {std::size_t{1}, std::size_t{1000}, std::size_t{16'384}, kPieceSize - 1, kPieceSize,
                              kPieceSize + 1, std::size_t{3'000'000}}) {
    std::vector<Piece> pieces;
    PieceFeeder feeder([&](std::uint64_t offset, std::string_view bytes) {
      pieces.emplace_back(offset, bytes.size());
      return true;
    });
    std::string body(3'000'000, 'x');
    for (std::size_t at = 0; at < body.size(); at += arrival)
      ASSERT_TRUE(feeder.add(std::string_view(body).substr(at, arrival)));
    // The last 902,848 bytes do not fill a piece, so they are handed over only when finish is
    // called.
    ASSERT_TRUE(feeder.finish());
    EXPECT_EQ(pieces, (std::vector<Piece>{{0, 1'048'576}, {1'048'576, 1'048'576}, {2'097'152, 902'848}})) << arrival;
  }
}

TEST_F(WorkspaceCalls, ChangeCallsSendTheirBodiesAndReturnAnyStatus) {
  server.on("POST", "/api/executor/move", testing::reply(200, R"({"item":{"path":"b.txt"}})"));
  // The type of the last argument chooses the body: Json is sent as application/json, Bytes as
  // application/octet-stream, and std::monostate sends an empty body.
  auto moved = call_place_api(places.get(), "w1", "POST", "move", {{"from", "a.txt"}, {"to", "b c.txt"}},
                              Json::object({{"x", 1}}));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, Json::object({{"item", Json::object({{"path", "b.txt"}})}}));
  auto move = server.requests_to("POST", "/api/executor/move").at(0);
  EXPECT_EQ(move.query, "from=a.txt&to=b+c.txt");
  EXPECT_EQ(move.body, R"({"x":1})");
  EXPECT_EQ(move.header("Content-Type"), "application/json");
  EXPECT_EQ(move.header("X-Workspace-Id"), "w1");
  EXPECT_EQ(move.header("Authorization"), "Bearer dk_test");

  server.on("PUT", "/api/executor/file", testing::reply(409, "busy", "text/plain"));
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end. It shows that binary content is sent whole.
  auto put = call_place_api(places.get(), "w1", "PUT", "file", {{"path", "a.txt"}}, Bytes{std::string("\0\1", 2)});
  ASSERT_TRUE(put.has_value());
  // An error status is still a value, so the caller decides what a 409 means. A body that is not
  // JSON arrives as null.
  EXPECT_EQ(put->status, 409);
  EXPECT_TRUE(put->body.is_null());
  auto upload = server.requests_to("PUT", "/api/executor/file").at(0);
  EXPECT_EQ(upload.body, std::string("\0\1", 2));
  EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");

  server.on("POST", "/api/executor/trash", testing::reply(204, ""));
  auto trashed = call_place_api(places.get(), "w1", "POST", "trash", {{"path", "a.txt"}}, std::monostate{});
  ASSERT_TRUE(trashed.has_value());
  EXPECT_EQ(trashed->status, 204);
  EXPECT_EQ(server.requests_to("POST", "/api/executor/trash").at(0).body, "");
}

// Calls of the workspace folders one after another, of a push and of a pull, reuse one kept connection.
TEST(WorkspaceConnections, TheCallsOfThePlacesShareKeptConnections) {
  testing::FakeServer server(true);
  testing::TempHome home;
  base::FakeClock clock;
  Config config;
  config.pairing = Pairing{"dk_test", server.base(), "ana"};
  auto computer = std::make_shared<Computer>(home.settings_file(), config, home.platform, clock);
  auto places = std::make_unique<Places>(home.data_folder(), computer);
  server.on("POST", "/api/executor/folder", testing::reply(200, "{}"));
  server.on("GET", "/api/executor/files", testing::reply(200, R"({"tag":"t","items":[]})"));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(call_place_api(places.get(), "w1", "POST", "folder", {{"path", "N"}}, Json::object()).has_value());
  // This client is given the connections of the Places object, so the listing can reuse the one
  // left open by the three folder calls.
  auto listed = fetch_place_listing(*config.pairing, place_client(kListingTimeout, {}, places->connections()),
                                    std::nullopt, "w1");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // A new connection would normally come from another client port, so equal ports across the four
  // requests show that one was reused.
  for (const auto& request : requests) EXPECT_EQ(request.remote_port, requests[0].remote_port) << request.path;
  places.reset();
}

TEST_F(WorkspaceCalls, UnpairedOrUnsetUpCallsFailAtOnce) {
  // The number of requests is taken first to prove that the refused calls never reached the
  // server.
  auto before = server.requests().size();
  EXPECT_EQ(call_place_api(nullptr, "w1", "POST", "folder", {}, std::monostate{}).error(), "not paired");
  unpair();
  EXPECT_EQ(call_place_api(places.get(), "w1", "POST", "folder", {{"path", "N"}}, std::monostate{}).error(),
            "not paired");
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_FALSE(current_pairing(places.get()).has_value());
}

TEST_F(WorkspaceCalls, AnUnreachableServerGivesTheClientsText) {
  // Nothing is expected to listen on port 1 of the local machine, so connecting fails. The wording
  // belongs to the client, which is why only a non-empty sentence is required.
  Pairing gone{"dk", "http://127.0.0.1:1", "ana"};
  auto listing = fetch_place_listing(gone, client(), std::nullopt, "w1");
  ASSERT_FALSE(listing.has_value());
  EXPECT_FALSE(listing.error().sentence.empty());
  std::vector<Piece> pieces;
  auto done = download_to_placeholder(gone, "a", "w1", client(), [](std::uint64_t, std::string_view) { return true; },
                                      1);
  ASSERT_FALSE(done.has_value());
  EXPECT_FALSE(done.error().sentence.empty());
}

}  // namespace
}  // namespace dovrik::computer::finder
