#include "base/http.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_server.h"

namespace dovrik::base {
namespace {

HttpRequest post(const std::string& url, std::shared_ptr<HttpConnections> connections) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = "{}";
  r.content_type = "application/json";
  r.connections = std::move(connections);
  return r;
}

TEST(HttpConnections, RequestsOfOneClientReuseAConnection) {
  testing::FakeServer server(true);
  {
    auto connections = std::make_shared<HttpConnections>();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(http_send(post(server.base() + "/a", connections)));
    // Two at once each need a connection of their own.
    testing::Reply held = testing::reply(200, "{}");
    held.hold = true;
    server.on("POST", "/b", held);
    auto one = std::async(std::launch::async, [&] { return http_send(post(server.base() + "/b", connections)); });
    auto two = std::async(std::launch::async, [&] { return http_send(post(server.base() + "/b", connections)); });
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
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace dovrik::base
