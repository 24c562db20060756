#include "base/http.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/raw_capture.h"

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

TEST(HttpClient, AHeaderWithAnEmptyValueIsStillSent) {
  testing::RawCapture capture;
  HttpRequest r;
  r.url = capture.base() + "/own";
  r.headers = {{"X-Workspace-Id", ""}};
  ASSERT_TRUE(http_send(r).has_value());
  EXPECT_NE(capture.head().find("\r\nX-Workspace-Id:\r\n"), std::string::npos);
}

TEST(HttpClient, CapsTheBodyAndReportsCutTransfers) {
  FakeServer server;
  server.on("GET", "/big", Reply{500, std::string(100'000, 'x'), "text/html", std::nullopt});
  server.on("GET", "/cut", Reply{200, std::string(1000, 'y'), "application/json", 10});
  HttpRequest r;
  r.url = server.base() + "/big";
  r.body_cap = 65'536;
  auto big = http_send(r);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->status, 500);
  EXPECT_EQ(big->body.size(), 65'536u);
  EXPECT_TRUE(big->body_cut);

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
  server.release_polls();

  r.url = "http://127.0.0.1:1/";
  auto refused = http_send(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::connect);
}

}  // namespace
}  // namespace dovrik::base
