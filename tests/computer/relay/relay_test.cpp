/*
 * Takes a relayed request from its arguments to the answer handed back. Reading the request,
 * filtering its headers and scanning an event stream are tried first as plain functions. Whole
 * Relay acts then go through perform_act to servers that the tests start: a plain one, one over
 * https and a Node tool server. An address has to be allowed before anything is sent to it, either
 * by allow or by the button a test presses in advance, and the acts of one test share the lock
 * around that question.
 */
#include "computer/relay/relay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "computer/executor/act_performer.h"
#include "computer/settings_changes.h"
#include "support/acts.h"
#include "support/program_process.h"
#include "support/test_app.h"
#include "support/tls_server.h"
#include "test_paths.h"

namespace dovrik::computer::relay {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotHere =
    "Nothing was done: {} is not an address on this computer. A server here is reached only at 127.0.0.1, localhost or "
    "::1.";

std::string sentence(const road::Refusal& status) { return status.sentence; }
std::optional<std::string> reason(const road::Refusal& status) { return status.reason; }

TEST(RelayRequest, ReadsOnlyLocalAddressesAndTheTwoMethods) {
  // For a refusal, url_or_refusal holds the word not or method, which picks the sentence to
  // expect. The address is host and port, with 80 or 443 written out even where the url leaves it
  // off.
  struct Case {
    const char* arguments;
    const char* url_or_refusal;  // the address sent, or the refusal's sentence start
    const char* address;
  } cases[] = {
      {R"({"url":" http://127.0.0.1:8931/mcp?x=1 ","method":"post"})", "http://127.0.0.1:8931/mcp?x=1", "127.0.0.1:8931"},
      {R"({"url":"HTTP://LocalHost:3000","method":"DELETE"})", "http://localhost:3000/", "localhost:3000"},
      {R"({"url":"http://[::1]/mcp","method":"POST"})", "http://[::1]/mcp", "[::1]:80"},
      {R"({"url":"https://localhost/a#frag","method":"POST"})", "https://localhost/a", "localhost:443"},
      {R"({"url":"http://127.0.0.1:80/mcp","method":"POST"})", "http://127.0.0.1/mcp", "127.0.0.1:80"},
      {R"({"url":"http://localhost\\@evil.example/","method":"POST"})", "http://localhost/@evil.example/",
       "localhost:80"},
      {R"({"url":"http://192.168.1.5/","method":"POST"})", "not", ""},
      {R"({"url":"ftp://127.0.0.1/","method":"POST"})", "not", ""},
      {R"({"url":"http://me:pw@127.0.0.1/","method":"POST"})", "not", ""},
      {R"({"url":"http://127.0.0.1.evil.example/","method":"POST"})", "not", ""},
      {R"({"url":"127.0.0.1:8080","method":"POST"})", "not", ""},
      {R"({"method":"POST"})", "not", ""},
      {R"({"url":"http://127.0.0.1/","method":" POST"})", "method", ""},
      {R"({"url":"http://127.0.0.1/","method":"GET"})", "method", ""},
      {R"({"url":"http://127.0.0.1/"})", "method", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto request = relay_request(Json::parse(c.arguments));
    std::string expected = c.url_or_refusal;
    if (expected == "not") {
      ASSERT_FALSE(request);
      EXPECT_EQ(reason(request.error()), "no_means");
      std::string url = Json::parse(c.arguments).value("url", "");
      EXPECT_EQ(sentence(request.error()), fmt::format(fmt::runtime(kNotHere), url));
    } else if (expected == "method") {
      ASSERT_FALSE(request);
      EXPECT_EQ(sentence(request.error()),
                "Nothing was done: only a message (POST) or the end of a session (DELETE) is sent to a server on this "
                "computer.");
    } else {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(request->url, expected);
      EXPECT_EQ(request->address, c.address);
    }
  }
}

TEST(RelayRequest, BodyOverFourMegabytesIsRefusedWithoutReasonWord) {
  // Exactly the limit passes and one byte more does not. The size counts for a DELETE too, though
  // its body is not sent on.
  Json args = {{"url", "http://127.0.0.1:9/"}, {"method", "DELETE"}, {"body", std::string(kRelayBodyLimit, 'x')}};
  EXPECT_TRUE(relay_request(args));
  args["body"] = std::string(kRelayBodyLimit + 1, 'x');
  auto refused = relay_request(args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Nothing was done: the request is larger than the 4 MB sent to a server on this computer.");
}

// Names are matched in any case and come out in lower case. Both content types fall, one for its
// tab and one for its accented letter. The number under accept is not text, so it is dropped
// without touching the value under Accept.
TEST(RelayRequest, KeepsOnlyProtocolHeadersWithPrintableValues) {
  Json headers = Json::parse(R"({"Accept":"application/json, text/event-stream","Authorization":"Bearer x",
      "MCP-Session-Id":"abc","mcp-protocol-version":"2025-03-26","Content-Type":"a\tb","cookie":"c",
      "content-type":"caf\u00e9","accept":5})");
  EXPECT_EQ(relay_header_filter(headers),
            (base::HttpHeaders{{"accept", "application/json, text/event-stream"},
                               {"mcp-session-id", "abc"},
                               {"mcp-protocol-version", "2025-03-26"}}));
  EXPECT_TRUE(relay_header_filter(Json::array()).empty());
}

TEST(RelayResponse, FindsTheAnswerAmongTheEvents) {
  struct Case {
    std::string stream;
    bool found;
    // The offset just past the last whole event read, where the next scan starts. In the first
    // case 42 characters and two line ends give 44; in the third the first event ends at 36 and
    // the answer at 63.
    std::size_t resume;
  } cases[] = {
      {"data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n", true, 44},
      {"event: message\r\ndata: {\"id\":\"a\",\"error\":{}}\r\n\r\nrest", true, 47},
      {"data: {\"method\":\"notifications/x\"}\n\ndata: {\"id\":2,\"result\":1}\n\n", true, 63},
      {"data: {\"id\":null,\"result\":1}\n\n", false, 30},
      {"data: {\"id\":3,\n\n", false, 16},
      {"data: {\"id\":3,\ndata: \"result\":[]}\n\n", true, 35},
      {": comment\n\n", false, 11},
      {"data: {\"id\":4,\"result\":1}\n", false, 0},
      {"data: {\"id\":4,\"result\":1}\n\r", false, 0},
      {"\n", false, 0},
  };
  // An event with a null id or with only a method is not the answer. Data lines of one event are
  // joined, so JSON split over two of them is read, while an event whose JSON is broken is passed
  // over. A single line end does not close an event, nor does a line feed followed by a carriage
  // return, which may be half of a pair, so resume stays 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    StreamScan scan = relay_response(c.stream, c.stream.size(), 0);
    EXPECT_EQ(scan.found, c.found);
    EXPECT_EQ(scan.resume, c.resume);
  }
  // An event examined once is not examined again; the unfinished one is, once the rest has come.
  std::string stream = "data: {\"method\":\"n\"}\n\ndata: {\"id\":9,";
  StreamScan first = relay_response(stream, stream.size(), 0);
  EXPECT_FALSE(first.found);
  EXPECT_EQ(first.resume, 22u);
  stream += "\"result\":{}}\n\n";
  EXPECT_TRUE(relay_response(stream, stream.size(), first.resume).found);
}

// A server on 127.0.0.1 that answers as the tests say.
class LocalServer {
 public:
  LocalServer() {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      Json headers = Json::object();
      // Lower-cased so that a test can look a name up without knowing how it was written on the
      // way.
      for (const auto& [k, v] : req.headers) headers[base::ascii_lower(k)] = v;
      res.set_content(base::to_compact(Json{{"method", req.method}, {"body", req.body}, {"headers", headers}}),
                      "application/json");
    });
    server_.Delete("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(base::to_compact(Json{{"method", req.method}, {"body", req.body}}), "application/json");
    });
    server_.Post("/big", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.body), 'b'), "application/json");
    });
    server_.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "http://192.168.1.5/");
    });
    server_.Post("/odd", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Mcp-Session-Id", "s\x01");
      res.set_content("\xff ok", "text/event-stream; caf\xc3\xa9");
    });
    // The flag is set before the wait, so a test can tell that a request has arrived while its
    // answer is still held back.
    server_.Post("/stall", [this](const httplib::Request&, httplib::Response& res) {
      stalled_ = true;
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return released_; });
      res.set_content("{}", "application/json");
    });
    server_.Post("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        std::string head = "event: message\ndata: {\"method\":\"notifications/progress\"}\n\n";
        std::string answer = "data: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"ok\":true}}\n\n";
        sink.write(head.data(), head.size());
        sink.write(answer.data(), answer.size());
        // Keeps the stream open, as a server with more to say does.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return released_; });
        sink.done();
        return true;
      });
    });
    // The port is bound before the thread starts, so port_ is settled by then; the loop below
    // waits until the server runs, so no test asks too early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Released first: a handler still waiting on cv_ would keep its thread from ending, and the join
  // would hang.
  ~LocalServer() {
    release();
    server_.stop();
    thread_.join();
  }
  void release() {
    {
      // The flag changes under the mutex, so a handler cannot miss the notice between testing it
      // and going to sleep. It is not set back, so later calls of the waiting handlers go straight
      // through.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::atomic<bool> stalled_{false};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

class RelayActTest : public ::testing::Test {
 protected:
  RelayActTest() { switch_on(*t.computer, t.home.path().string()); }

  Json relay(Json arguments) {
    // Each act gets its own copy of the services but the fixture's one lock, which is how two acts
    // at once are kept to a single question. The act is performed directly, without a poll loop,
    // and its answer is returned here.
    auto services = std::make_shared<Services>(*t.computer_services);
    services->app = t.app->core();
    services->relay_question_lock = lock;
    executor::ActInputs inputs{&t.app->runtime(), t.computer, server::ServerLink{{}, {}, "0.14.41"}, services};
    return executor::perform_act(inputs, testing::act_of("Relay", arguments));
  }
  // Writes the address into the settings, so acts to it raise no dialog.
  void allow(const std::string& address) { add_server(*t.computer, address); }
  static Json post(const std::string& url, std::string body = "{}", Json headers = Json::object()) {
    return {{"url", url}, {"method", "POST"}, {"headers", std::move(headers)}, {"body", std::move(body)}};
  }

  testing::TestApp t;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

TEST_F(RelayActTest, RefusedAddressIsNeverAsked) {
  Json answer = relay(post("http://192.168.1.5/"));
  EXPECT_EQ(answer["record"]["reason"], "no_means");
  EXPECT_EQ(answer["receipt"], fmt::format(fmt::runtime(kNotHere), "http://192.168.1.5/"));
  EXPECT_TRUE(t.dialogs->shown().empty());
}

// The server is running and allowed, so the switch is what stops the act.
TEST_F(RelayActTest, SwitchedOffComputerRelaysNothing) {
  LocalServer server;
  allow(server.address());
  switch_off(*t.computer);
  Json answer = relay(post(server.url("/echo")));
  EXPECT_EQ(answer["record"]["reason"], "off");
}

TEST_F(RelayActTest, DeclinedServerNamesItsAddressAndSendsNothing) {
  LocalServer server;
  t.dialogs->press("Don't allow");
  Json answer = relay(post(server.url("/stall")));
  EXPECT_EQ(answer["record"]["reason"], "declined");
  EXPECT_EQ(answer["record"]["subject"], server.address());
  EXPECT_EQ(answer["receipt"], "The member did not allow the server at " + server.address() +
                                   " on their computer, so nothing was done. Tell them in one line; do not try it "
                                   "another way.");
  // The /stall handler marks any request that arrives, so an unset flag shows that none did.
  EXPECT_FALSE(server.stalled_);
  EXPECT_TRUE(t.settings().servers.empty());
}

TEST_F(RelayActTest, TwoActsForOneNewAddressAskOnce) {
  LocalServer server;
  t.dialogs->press("Allow");
  // Either act may come first to the question; the other has to find the address already allowed,
  // so one dialog and one saved address remain.
  std::thread other([&] { EXPECT_EQ(relay(post(server.url("/echo")))["status"], 200); });
  EXPECT_EQ(relay(post(server.url("/echo")))["status"], 200);
  other.join();
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
  EXPECT_EQ(t.settings().servers, std::vector<std::string>{server.address()});
}

TEST_F(RelayActTest, SendsOnlyKeptHeadersAndDeleteWithoutBody) {
  LocalServer server;
  allow(server.address());
  Json answer = relay(post(server.url("/echo"), "{\"a\":1}",
                           {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}, {"Cookie", "c"}}));
  ASSERT_EQ(answer["success"], true) << answer.dump();
  Json echoed = Json::parse(answer["body"].get<std::string>());
  EXPECT_EQ(echoed["body"], "{\"a\":1}");
  EXPECT_EQ(echoed["headers"]["content-type"], "application/json");
  EXPECT_FALSE(echoed["headers"].contains("authorization"));
  EXPECT_FALSE(echoed["headers"].contains("cookie"));

  // The lower-case method is accepted, and the body given with it is left out of what is sent.
  Json deleted = relay({{"url", server.url("/echo")}, {"method", "delete"}, {"body", "dropped"}});
  EXPECT_EQ(Json::parse(deleted["body"].get<std::string>()), (Json{{"method", "DELETE"}, {"body", ""}}));
}

TEST_F(RelayActTest, RedirectIsRelayedNotFollowed) {
  LocalServer server;
  allow(server.address());
  // The 307 goes back as the answer; following it would lead to an address that was never allowed.
  Json answer = relay(post(server.url("/moved")));
  EXPECT_EQ(answer["status"], 307);
  EXPECT_EQ(answer["receipt"], "Relayed to " + server.address() + ".");
}

TEST_F(RelayActTest, OddHeadersBecomeEmptyAndBodyIsReadLossily) {
  LocalServer server;
  allow(server.address());
  // The control character in the session id and the accented letter in the content type empty
  // those values. In the body the byte ff is not valid UTF-8 and becomes the replacement
  // character, ef bf bd.
  Json answer = relay(post(server.url("/odd")));
  EXPECT_EQ(answer["content_type"], "");
  EXPECT_EQ(answer["mcp_session_id"], "");
  EXPECT_EQ(answer["body"], "\xef\xbf\xbd ok");
}

TEST_F(RelayActTest, AnswerOfSixteenMegabytesPassesOneByteMoreIsTooLarge) {
  LocalServer server;
  allow(server.address());
  Json whole = relay(post(server.url("/big"), std::to_string(kRelayAnswerLimit)));
  EXPECT_EQ(whole["body"].get_ref<const std::string&>().size(), kRelayAnswerLimit);
  // One byte over the limit loses the whole answer; it is not cut to size.
  Json over = relay(post(server.url("/big"), std::to_string(kRelayAnswerLimit + 1)));
  EXPECT_EQ(over["error"], "too_large");
  EXPECT_EQ(over["receipt"], "The server at " + server.address() +
                                 " on their computer answered with more than the 16 MB dovrik reads from it, so its "
                                 "answer was not read.");
}

TEST_F(RelayActTest, EventStreamEndsAtItsAnswerWhileTheServerKeepsItOpen) {
  LocalServer server;
  allow(server.address());
  // The server holds this stream open until it is destroyed, and nothing moves the clock, so the
  // act returns by finding the event with id 7. The progress event before it has no id and is not
  // taken for the answer.
  Json answer = relay(post(server.url("/stream")));
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["content_type"], "text/event-stream");
  EXPECT_TRUE(answer["body"].get_ref<const std::string&>().ends_with("{\"ok\":true}}\n\n")) << answer["body"];
}

TEST_F(RelayActTest, NothingListeningIsNoServer) {
  std::string address;
  {
    // Started and destroyed at once, to have a port that nothing listens on any more.
    LocalServer gone;
    address = gone.address();
  }
  allow(address);
  Json answer = relay(post("http://" + address + "/mcp"));
  EXPECT_EQ(answer["error"], "no_server");
  EXPECT_EQ(answer["receipt"], "Nothing was done: nothing answered at " + address +
                                   " on their computer \u2014 the app that serves it may be closed, or its server "
                                   "switched off. Tell them in one line.");
}

TEST_F(RelayActTest, StalledServerTimesOutOnTheClock) {
  LocalServer server;
  allow(server.address());
  // The clock moves only when the request has reached the server; moved earlier, the minute would
  // be over before the exchange began. No real minute passes.
  std::thread advance([&] {
    ASSERT_TRUE(testing::eventually([&] { return server.stalled_.load(); }));
    t.clock.advance(kRelayTimeout);
  });
  Json answer = relay(post(server.url("/stall")));
  advance.join();
  EXPECT_EQ(answer["error"], "timeout");
  EXPECT_EQ(answer["receipt"],
            "Nothing came back from the server at " + server.address() + " on their computer within a minute.");
}

// A tool server over https with a certificate of its own, as an app may serve it on this computer.
class HttpsToolServer : public RelayActTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready());
    server.on("/mcp", testing::TlsReply{200, R"({"jsonrpc":"2.0","id":1,"result":{}})"});
    address = server.base().substr(std::string_view("https://").size());
    allow(address);
  }
  Json end_session() const { return {{"url", server.base() + "/mcp"}, {"method", "DELETE"}}; }

  testing::TlsServer server{t.home.path()};
  std::string address;
};

TEST_F(HttpsToolServer, ACertificateThisComputerDoesNotTrustIsRefusedATrustedOneIsRelayed) {
  // The address is allowed, so it is the certificate that stops the act, and no request reaches
  // /mcp.
  Json refused = relay(end_session());
  EXPECT_EQ(refused["error"], "no_server");
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(server.requests("/mcp"), 0u);

  auto request = relay_request(end_session());
  ASSERT_TRUE(request);
  // Called directly, because this is where a certificate file can be passed in. The server and the
  // request are the same as before.
  Json relayed = relay_exchange(*request, t.clock, {}, server.certificate());
  EXPECT_EQ(relayed["receipt"], "Relayed to " + address + ".");
  EXPECT_EQ(relayed["status"], 200);
  EXPECT_EQ(relayed["body"], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(server.requests("/mcp"), 1u);
}

TEST_F(HttpsToolServer, ARequestThatCannotBeMadeHereIsRefusedAndNothingIsSent) {
  auto request = relay_request(end_session());
  ASSERT_TRUE(request);
  // A certificate file that does not exist stops the request while it is being made, so the error
  // is client and not no_server.
  Json refused = relay_exchange(*request, t.clock, {}, t.home.path() / "no-such-certificates.pem");
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["receipt"], "Nothing was done: the request could not be made on this computer.");
  EXPECT_EQ(refused["error"], "client");
  EXPECT_EQ(server.requests("/mcp"), 0u);
}

// The reference tool server from the npm registry, in its streamable HTTP mode on 127.0.0.1.
class ToolServer {
 public:
  // The env program finds node on the PATH. The script is handed the path of a file and the port
  // is read from there, so the wait is for that file to appear. After 20 seconds the constructor
  // goes on regardless, and a failed start shows as an empty port.
  explicit ToolServer(const std::filesystem::path& home) {
    std::filesystem::path folder = std::filesystem::path(DOVRIK_SOURCE_DIR) / "tests" / "mcp";
    port_file_ = home / "tool-server.port";
    process_.emplace("/usr/bin/env", home, std::vector<std::string>{"node", (folder / "serve.mjs").string(), port_file_.string()});
    testing::eventually([&] { return std::filesystem::exists(port_file_); }, 20s);
  }
  std::string port() const {
    std::ifstream in(port_file_);
    std::string text;
    in >> text;
    return text;
  }
  std::string error_output() const { return process_->error_output(); }

 private:
  std::filesystem::path port_file_;
  std::optional<testing::ProgramProcess> process_;
};

TEST_F(RelayActTest, RealToolServerIsAskedOnceThenInitializedAndListsItsTools) {
  ToolServer tools(t.home.path());
  std::string port = tools.port();
  ASSERT_FALSE(port.empty()) << tools.error_output();
  std::string url = "http://127.0.0.1:" + port + "/mcp";
  Json headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};

  t.dialogs->press("Allow");
  Json init = relay(post(url,
                         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                         R"("capabilities":{},"clientInfo":{"name":"dovrik-test","version":"1"}}})",
                         headers));
  ASSERT_EQ(init["success"], true) << init.dump();
  EXPECT_EQ(init["status"], 200);
  ASSERT_EQ(t.dialogs->shown().size(), 1u);
  EXPECT_EQ(t.dialogs->shown()[0].title, "Let your dovrik agent use the server at 127.0.0.1:" + port + " on this computer?");
  EXPECT_EQ(t.settings().servers, std::vector<std::string>{"127.0.0.1:" + port});
  std::string session = init["mcp_session_id"];
  ASSERT_FALSE(session.empty());
  EXPECT_NE(init["body"].get<std::string>().find("\"protocolVersion\""), std::string::npos);

  // The session id from the first answer has to go along in the headers of the later requests.
  headers["mcp-session-id"] = session;
  headers["mcp-protocol-version"] = "2025-03-26";
  // A notification has no id and brings no result to compare, so what relay returns is ignored.
  relay(post(url, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", headers));
  Json list = relay(post(url, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})", headers));
  EXPECT_EQ(list["status"], 200);
  std::string body = list["body"];
  EXPECT_NE(body.find("\"tools\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"echo\""), std::string::npos) << body;
  // The address was saved at the first Allow, so the later acts raise no dialog.
  EXPECT_EQ(t.dialogs->shown().size(), 1u);

  Json ended = relay({{"url", url}, {"method", "DELETE"}, {"headers", headers}});
  EXPECT_EQ(ended["status"], 200);
}

}  // namespace
}  // namespace dovrik::computer::relay
