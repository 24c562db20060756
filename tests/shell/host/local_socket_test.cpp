/*
 * Talks to a running program over its local socket as a page would, with one JSON object per line
 * and an `id` that ties an answer to its call. The fixture runs the program in the test's own
 * process and gives it the socket as its single-instance service, so the same socket carries page
 * calls, events and the command line of a later start. The idle limit runs on the fake clock,
 * while waits for the program's threads take real time.
 */
#include "shell/host/local_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "support/fake_dialogs.h"
#include "support/fake_server.h"
#include "support/line_client.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace dovrik::shell::host {
namespace {

// The result is dereferenced unchecked, so the text must be valid JSON.
base::Json parse(std::string_view text) { return *base::parse_json_strict(text); }

// The program as it runs here, in this process: its socket is the page of the main window.
class OverTheSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = testing::test_services(home, clock, dialogs);
    socket = std::make_shared<LocalSocket>(*home.folders->runtime);
    services.single_instance = socket;
    computer::commands::CommandContext commands;
    commands.server_address = server.base();
    program.emplace(services, std::vector<std::string>{"dovrik"}, commands);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `program`
    // without checking it again.
    ASSERT_TRUE(program->built()) << program->build_error;
  }

  // Blocks until a line with an `id` comes. The `id` is not compared here; the expected objects in
  // the tests carry it. Without an answer the result is a plain string, which equals none of those
  // objects.
  base::Json call(testing::LineClient& page, int id, std::string command, base::Json args) {
    page.send(base::Json::object({{"id", id}, {"invoke", command}, {"args", std::move(args)}}));
    auto answer = page.next_with("id");
    return answer ? *answer : base::Json("no answer");
  }

  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<testing::FakeDialogs> dialogs = std::make_shared<testing::FakeDialogs>();
  testing::FakeServer server;
  std::shared_ptr<LocalSocket> socket;
  // Declared last and so destroyed first, while the server, clock and socket it works with still
  // exist.
  std::optional<testing::RunningProgram> program;
};

TEST_F(OverTheSocket, APagePairsAndSwitchesOnThisComputer) {
  testing::LineClient page(socket->socket_path());
  ASSERT_TRUE(page.connected());
  // The address is sent with two slashes too many; the stored pairing checked below has it without
  // them.
  base::Json pair = base::Json::object({{"token", "dk_socket"}, {"api", server.base() + "//"}, {"user", "ana"}});
  // The outer `ok` says that the call went through; the inner one is the command's own result.
  EXPECT_EQ(call(page, 1, "computer_pair", pair), parse(R"({"id":1,"ok":true,"value":{"ok":true}})"));
  auto computer = program->app->state<computer::Computer>();
  EXPECT_EQ(computer->config_snapshot().pairing, (computer::Pairing{"dk_socket", server.base(), "ana"}));

  // Set before the call, because `call` blocks this thread until the answer comes and nothing
  // could press the button meanwhile.
  dialogs->press("Allow");
  EXPECT_EQ(call(page, 2, "computer_set_enabled", parse(R"({"enabled":true})")),
            parse(R"({"id":2,"ok":true,"value":{"enabled":true}})"));
  EXPECT_EQ(computer->config_snapshot().folders, std::vector<std::string>{home.path().string()});

  EXPECT_EQ(call(page, 3, "nope", base::Json::object()), parse(R"({"id":3,"ok":false,"error":"Command nope not found"})"));
  EXPECT_EQ(call(page, 4, "computer_remove_server", base::Json::object()),
            parse(R"({"id":4,"ok":false,"error":"invalid args `address` for command `computer_remove_server`: command computer_remove_server missing required key address"})"));
}

TEST_F(OverTheSocket, APageReceivesTheEventsOfTheMainWindow) {
  testing::LineClient page(socket->socket_path());
  ASSERT_TRUE(page.connected());
  // The connection is registered on the socket's own thread; an answered call shows it is there.
  ASSERT_TRUE(call(page, 1, "computer_servers", base::Json::object())["ok"]);
  program->app->emit("deep-link", "dovrik://x");
  EXPECT_EQ(page.next_with("event"), parse(R"({"event":"deep-link","payload":"dovrik://x"})"));
}

TEST_F(OverTheSocket, ALineThatIsNotACallIsRefused) {
  testing::LineClient page(socket->socket_path());
  page.send_line("not json");
  EXPECT_EQ(page.next_with("id"),
            parse(R"({"id":null,"ok":false,"error":"Nothing was done: each line must be one JSON object."})"));
  // The connection outlives the bad line before it, and an `id` is echoed as it was sent, here a
  // string.
  page.send_line(R"({"id":"a","args":{}})");
  EXPECT_EQ(page.next_with("id"),
            parse(R"({"id":"a","ok":false,"error":"Nothing was done: name the command to invoke (`invoke`)."})"));
}

TEST_F(OverTheSocket, TheAccessCheckSeesThePageAddressTheClientGives) {
  std::vector<std::string> pages;
  program->app->commands().set_access_check([&](std::string_view, std::string_view page, std::string_view) {
    pages.emplace_back(page);
    return page.starts_with("https://");
  });
  testing::LineClient page(socket->socket_path());
  EXPECT_EQ(call(page, 1, "computer_servers", base::Json::object()),
            parse(R"({"id":1,"ok":false,"error":"Command computer_servers not allowed by ACL"})"));
  // Sent by hand because `call` has no way to add a `url`.
  page.send(parse(R"({"id":2,"invoke":"computer_servers","url":"https://dovrik.com/desktop"})"));
  EXPECT_EQ(page.next_with("id"), parse(R"({"id":2,"ok":true,"value":{"servers":[]}})"));
  // One connection gave two addresses: the page is judged for each call, not once per connection,
  // and a call without `url` counts as the program's own page.
  EXPECT_EQ(pages, (std::vector<std::string>{"app://localhost/index.html", "https://dovrik.com/desktop"}));
}

TEST_F(OverTheSocket, ALaterStartHandsItsCommandLineToTheRunningCopy) {
  struct stat st{};
  ASSERT_EQ(::stat(socket->socket_path().c_str(), &st), 0);
  // Read and write for the owner alone: on Linux, connecting to a socket needs write permission on
  // its file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  testing::LineClient page(socket->socket_path());
  ASSERT_TRUE(call(page, 1, "computer_servers", base::Json::object())["ok"]);
  LocalSocket later(*home.folders->runtime);
  // False means that a running copy took the command line; true, as for `next` below, means that
  // the caller is now the running copy.
  EXPECT_EQ(later.claim({"dovrik", "dovrik://auth/session?browser=edge"}, "/somewhere"), false);
  std::vector<base::Json> events;
  // Takes up to two events and searches them for the link, so their order does not matter.
  for (int i = 0; i < 2; ++i)
    if (auto e = page.next_with("event")) events.push_back(*e);
  EXPECT_NE(std::find(events.begin(), events.end(),
                      parse(R"({"event":"deep-link","payload":"dovrik://auth/session?browser=edge"})")),
            events.end());

  EXPECT_EQ(program->stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket->socket_path()));
  LocalSocket next(*home.folders->runtime);
  EXPECT_EQ(next.claim({"dovrik"}, "/"), true);
}

TEST_F(OverTheSocket, PagesInEverySlotDoNotLockOutALaterStart) {
  std::vector<std::unique_ptr<testing::LineClient>> pages;
  for (std::size_t i = 0; i < LocalSocket::kConnectionCap; ++i) {
    pages.push_back(std::make_unique<testing::LineClient>(socket->socket_path()));
    // The answer proves that this connection holds its slot before the next one opens; keeping the
    // clients in `pages` keeps the slots taken.
    ASSERT_TRUE(call(*pages.back(), static_cast<int>(i), "computer_servers", base::Json::object())["ok"]);
  }
  // The slot kept for a later start takes no page.
  testing::LineClient extra(socket->socket_path());
  EXPECT_EQ(call(extra, 1, "computer_servers", base::Json::object()),
            parse(R"({"id":1,"ok":false,"error":"Nothing was done: every connection of the program is taken; only a later start may hand over now."})"));
  // The refused page is also disconnected, so it does not hold on to the connection a later start
  // needs.
  EXPECT_TRUE(extra.ended());

  auto started = std::chrono::steady_clock::now();
  LocalSocket later(*home.folders->runtime);
  EXPECT_EQ(later.claim({"dovrik", "dovrik://auth/session?browser=edge"}, "/somewhere"), false);
  // The bound is real time: the hand-over may not wait for a page to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(pages.front()->next_with("event"), parse(R"({"event":"deep-link","payload":"dovrik://auth/session?browser=edge"})"));
}

TEST_F(OverTheSocket, AConnectionSilentForAMinuteIsClosed) {
  testing::LineClient page(socket->socket_path());
  ASSERT_TRUE(call(page, 1, "computer_servers", base::Json::object())["ok"]);
  // Each line restarts the minute.
  for (int id = 2; id < 4; ++id) {
    // Two rounds add up to 118 seconds since the first call, well over a minute, but no silence is
    // longer than 59.
    clock.advance(std::chrono::seconds(59));
    ASSERT_TRUE(call(page, id, "computer_servers", base::Json::object())["ok"]) << id;
  }
  // Waits until the socket has set its timer from the latest line. If the clock moved on earlier,
  // the deadline would be counted from the later time and the connection would stay open.
  ASSERT_TRUE(clock.await_deadline(clock.now() + LocalSocket::kIdleLimit));
  clock.advance(LocalSocket::kIdleLimit);
  EXPECT_TRUE(page.ended());

  testing::LineClient next(socket->socket_path());
  EXPECT_TRUE(call(next, 1, "computer_servers", base::Json::object())["ok"]);
}

TEST_F(OverTheSocket, AFloodOfHandOversWaitsInTheClientsSocket) {
  testing::LineClient flood(socket->socket_path());
  ASSERT_TRUE(flood.connected());
  // The event loop is held, as when the program is busy: nothing taken can be done yet.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  // The task holds its own copy of the shared future and blocks the event loop until `release` is
  // set.
  program->app->post([held] { held.wait(); });

  std::string lines;
  for (int i = 0; i < 256; ++i) lines += R"({"second":["dovrik"],"cwd":"/"})" "\n";
  // 64 MiB is where the loop gives up if the program never stops reading; the check after it wants
  // less than 2 MiB taken.
  constexpr std::size_t kFlood = 64u << 20;
  std::size_t sent = 0;
  std::size_t at = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  // Ends once the socket has taken nothing for 300 milliseconds, the sign that its buffers are
  // full and nobody reads.
  while (sent < kFlood && std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(300)) {
    std::size_t n = flood.send_without_waiting(std::string_view(lines).substr(at));
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    sent += n;
    // A send may stop in the middle of a line, so the next one goes on from that byte and the
    // stream stays whole. The text is 256 lines of 32 bytes, 8192 in all: after 5000 bytes the
    // next send offers 3192, and once those are taken `at` is 0 again.
    at = (at + n) % lines.size();
    quiet_since = std::chrono::steady_clock::now();
  }
  release.set_value();
  // The program stopped reading after a few lines; the rest waits in the client's socket buffer.
  EXPECT_LT(sent, 2u << 20);
  // With the loop free again, the hand-overs that waited are answered.
  EXPECT_EQ(flood.next_with("handed"), parse(R"({"handed":true})"));

  testing::LineClient page(socket->socket_path());
  EXPECT_TRUE(call(page, 1, "computer_servers", base::Json::object())["ok"]);
}

TEST(LocalSocket, ASocketLeftByACopyThatDiedIsReplaced) {
  testing::TempHome home;
  LocalSocket first(*home.folders->runtime);
  // A plain file at the socket's path, written after the constructor ran: it is `claim` that has
  // to clear the path, since binding to an existing one fails.
  home.write(".run/com.dovrik.desktop.sock", "left over");
  EXPECT_EQ(first.claim({"dovrik"}, "/"), true);
  struct stat st{};
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  // The path now holds a real socket, not the left-over file.
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

}  // namespace
}  // namespace dovrik::shell::host
