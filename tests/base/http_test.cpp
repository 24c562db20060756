/*
 * Tests http_send against local servers: what goes out on the wire, how a response or failure is
 * reported, and how connections are shared. A request is filled in as an HttpRequest, and the
 * result holds either a response, whatever its status, or an error with a kind. The
 * HttpConnections tests pass one shared pool to several requests and tell connections apart by the
 * client port the server saw. Where timing matters, the server holds requests until the test
 * releases them, so the overlap is certain.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "support/fake_server.h"
#include "support/raw_capture.h"
#include "support/temp_home.h"
#include "support/tls_server.h"

namespace dovrik::base {
namespace {

using testing::FakeServer;
using testing::Reply;

TEST(HttpClient, SendsBearerHeadersAndBody) {
  FakeServer server;
  server.on("POST", "/echo", Reply{201, "{\"ok\":true}", "application/json", std::nullopt});
  HttpRequest r;
  r.method = "POST";
  r.url = server.base() + "/echo?a=1";
  r.bearer = "tok";
  r.headers = {{"X-Dovrik-Executor", "desktop/0.14.41"}, {"X-Workspace-Id", ""}};
  r.body = "{\"n\":1}";
  r.content_type = "application/json";
  auto response = http_send(r);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "{\"ok\":true}");
  EXPECT_EQ(response->header("Content-Type"), "application/json");
  auto seen = server.requests_to("POST", "/echo").at(0);
  EXPECT_EQ(seen.query, "a=1");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("X-Dovrik-Executor"), "desktop/0.14.41");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, "{\"n\":1}");
}

// Reads the raw request head, where an empty header appears as its name and colon with nothing
// after it. An omitted header would leave no such line.
TEST(HttpClient, AHeaderWithAnEmptyValueIsStillSent) {
  testing::RawCapture capture;
  HttpRequest r;
  r.url = capture.base() + "/own";
  r.headers = {{"X-Workspace-Id", ""}};
  ASSERT_TRUE(http_send(r).has_value());
  EXPECT_NE(capture.head().find("\r\nX-Workspace-Id:\r\n"), std::string::npos);
}

TEST(HttpClient, RefusesHeadersThatBreakTheLine) {
  FakeServer server;
  // The cases are a line break in a value, one in a name, and a zero byte in a value. The last
  // needs its length of 3 spelled out, or the string would end at "w".
  for (HttpHeaders headers : {HttpHeaders{{"X-Workspace-Id", "w\r\nX-Evil: 1"}}, HttpHeaders{{"X-A\nB", "v"}},
                              HttpHeaders{{"X-Workspace-Id", std::string("w\0x", 3)}}}) {
    HttpRequest r;
    r.url = server.base() + "/own";
    r.headers = headers;
    EXPECT_FALSE(http_send(r).has_value());
  }
  HttpRequest r;
  r.url = server.base() + "/own";
  // The bearer token ends up in a header as well, so it has to meet the same rule.
  r.bearer = "tok\r\nX-Evil: 1";
  EXPECT_FALSE(http_send(r).has_value());
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent";
}

// Separates two kinds of short body. One stopped by the caller's own cap is a success with
// body_cut set, while one the server breaks off is an error.
TEST(HttpClient, CapsTheBodyAndReportsCutTransfers) {
  FakeServer server;
  server.on("GET", "/big", Reply{500, std::string(100'000, 'x'), "text/html", std::nullopt});
  server.on("GET", "/cut", Reply{200, std::string(1000, 'y'), "application/json", 10});
  HttpRequest r;
  r.url = server.base() + "/big";
  // Of the 100,000 bytes, 65,536 are kept. The status 500 still counts as a response, so an error
  // page can be read in part.
  r.body_cap = 65'536;
  auto big = http_send(r);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->status, 500);
  EXPECT_EQ(big->body.size(), 65'536u);
  EXPECT_TRUE(big->body_cut);

  // The cap still stands at 65,536, well above the 1,000 bytes promised, so the failure comes from
  // the transfer ending after 10.
  r.url = server.base() + "/cut";
  auto cut = http_send(r);
  EXPECT_FALSE(cut.has_value()) << "a body that ends early is a failed request";
}

TEST(HttpClient, TimesOutAndRefusedConnectionsFail) {
  FakeServer server;  // an empty poll queue holds the request
  HttpRequest r;
  r.url = server.base() + "/api/executor/acts";
  r.timeout = std::chrono::milliseconds(150);
  auto held = http_send(r);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind, HttpError::Kind::timeout);
  // Lets the server finish the request it still holds, which the client gave up on after 150 ms.
  server.release_polls();

  // Nothing is expected to listen on port 1 of this machine, so the connection is refused at once
  // and the kind is connect, not timeout.
  r.url = "http://127.0.0.1:1/";
  auto refused = http_send(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::connect);
}

// One request object is changed step by step, so each part differs from the one before by the
// options set just above it.
TEST(HttpClient, RedirectsAndTheSchemeFollowTheCallsOwnOptions) {
  testing::TempHome home;
  testing::TlsServer server(home.path());
  ASSERT_TRUE(server.ready());
  server.on("/moved", testing::TlsReply{302, "", std::nullopt, std::nullopt, server.base() + "/here"});
  server.on("/here", testing::TlsReply{200, "here"});
  server.on("/to-http", testing::TlsReply{302, "", std::nullopt, std::nullopt, "http://127.0.0.1:1/x"});
  HttpRequest r;
  r.trusted = server.certificate();
  r.url = server.base() + "/moved";
  auto kept = http_send(r);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(kept->status, 302) << "no redirect is followed unless the call asks";

  // With redirects allowed, the 302 is followed to /here, which is https as well and so passes
  // https_only.
  r.redirects = 10;
  r.https_only = true;
  auto followed = http_send(r);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");

  r.url = server.base() + "/to-http";
  auto plain = http_send(r);
  ASSERT_FALSE(plain.has_value());
  // The redirect leads to port 1, where an attempt would end as a connect error. Any other kind
  // means the scheme was refused before a connection was tried.
  EXPECT_NE(plain.error().kind, HttpError::Kind::connect) << "plain http is never tried";
  EXPECT_FALSE(plain.error().detail.empty());

  // The counterpart: without https_only the same redirect does end as a connect error, which gives
  // the check above its meaning.
  r.https_only = false;
  auto tried = http_send(r);
  ASSERT_FALSE(tried.has_value());
  EXPECT_EQ(tried.error().kind, HttpError::Kind::connect);
}

// Builds a small JSON POST. With null `connections` the request has no shared pool to draw on.
HttpRequest post(const std::string& url, std::shared_ptr<HttpConnections> connections) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = "{}";
  r.content_type = "application/json";
  r.connections = std::move(connections);
  return r;
}

// The requests arrive as three to /a (0 to 2), two to /b (3 and 4) and one to /c (5). The first
// three must share a port, the two that overlap must differ, and the last, sent without the pool,
// must not reuse the first port.
TEST(HttpConnections, RequestsOfOneClientReuseAConnection) {
  testing::FakeServer server(true);
  {
    auto connections = std::make_shared<HttpConnections>();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(http_send(post(server.base() + "/a", connections)));
    // Two at once each need a connection of their own.
    server.hold("POST", "/b");
    auto one = std::async(std::launch::async, [&] { return http_send(post(server.base() + "/b", connections)); });
    auto two = std::async(std::launch::async, [&] { return http_send(post(server.base() + "/b", connections)); });
    // Both requests are at the server at the same moment, so they can't have taken turns on one
    // connection.
    ASSERT_TRUE(server.await_held_polls(2));
    server.release_polls();
    EXPECT_TRUE(one.get());
    EXPECT_TRUE(two.get());
    ASSERT_TRUE(http_send(post(server.base() + "/c", nullptr)));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
  EXPECT_NE(requests[3].remote_port, requests[4].remote_port);
  EXPECT_NE(requests[5].remote_port, requests[0].remote_port);
}

// A connection whose reply broke off can't carry another request. The next one through the same
// pool must still succeed, so it needs a fresh connection.
TEST(HttpConnections, BrokenTransferIsNotKept) {
  testing::FakeServer server(true);
  testing::Reply cut = testing::reply(200, std::string(1000, 'x'), "text/plain");
  cut.cut_after = 10;
  server.on("GET", "/cut", cut);
  {
    auto connections = std::make_shared<HttpConnections>();
    HttpRequest cut;
    cut.url = server.base() + "/cut";
    cut.connections = connections;
    EXPECT_FALSE(http_send(cut));
    auto after = http_send(post(server.base() + "/next", connections));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
  }
  // One request for each call: the broken one was not quietly sent again.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpConnections, RequestsPastTheBoundWaitForAConnectionToComeBack) {
  testing::FakeServer server(true);
  {
    // The second argument limits how many connections may be in use at once, here 2 for three
    // requests.
    auto connections = std::make_shared<HttpConnections>(8, 2);
    server.hold("POST", "/b");
    std::vector<std::future<std::expected<HttpResponse, HttpError>>> sent;
    for (int i = 0; i < 3; ++i)
      sent.push_back(std::async(std::launch::async, [&] { return http_send(post(server.base() + "/b", connections)); }));
    ASSERT_TRUE(server.await_held_polls(2));
    // The third request must not reach the server while both connections are busy. This can be
    // shown only by waiting a while, here 200 ms.
    EXPECT_FALSE(server.await_held_polls(3, std::chrono::milliseconds(200)));
    EXPECT_EQ(connections->in_use(), 2u);
    server.release_polls();
    // The third goes out once a connection came back, and is held in its turn.
    ASSERT_TRUE(server.await_requests("POST", "/b", 3));
    ASSERT_TRUE(server.await_held_polls(1));
    server.release_polls();
    for (auto& s : sent) EXPECT_TRUE(s.get());
    // Every connection has been handed back by the time its caller has the result.
    EXPECT_EQ(connections->in_use(), 0u);
  }
  std::set<int> ports;
  for (const auto& r : server.requests()) ports.insert(r.remote_port);
  EXPECT_EQ(server.requests().size(), 3u);
  // At most two ports, not exactly two: the bound allows no third connection, and the last request
  // can take one that came back.
  EXPECT_LE(ports.size(), 2u);
}

// The one connection allowed is held by the first request, so the second waits before it has sent
// anything.
TEST(HttpConnections, AWaitForAConnectionEndsAtTheStop) {
  testing::FakeServer server(true);
  auto connections = std::make_shared<HttpConnections>(8, 1);
  server.hold("POST", "/b");
  auto first = std::async(std::launch::async, [&] { return http_send(post(server.base() + "/b", connections)); });
  ASSERT_TRUE(server.await_held_polls(1));
  std::stop_source stop;
  HttpRequest waiting = post(server.base() + "/b", connections);
  waiting.stop = stop.get_token();
  auto second = std::async(std::launch::async, [&] { return http_send(waiting); });
  // Makes sure the second request is still waiting when the stop comes, so that it is the stop
  // that ends it.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.request_stop();
  auto refused = second.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::cancelled);
  // Released after the second request has ended, so that one can't have finished by getting the
  // connection. The server saw a single request.
  server.release_polls();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace dovrik::base
