#include "shell/host/local_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_dialogs.h"
#include "support/fake_server.h"
#include "support/line_client.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace dovrik::shell::host {
namespace {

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
    ASSERT_TRUE(program->built()) << program->build_error;
  }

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
  std::optional<testing::RunningProgram> program;
};

TEST_F(OverTheSocket, APagePairsAndSwitchesOnThisComputer) {
  testing::LineClient page(socket->socket_path());
  ASSERT_TRUE(page.connected());
  base::Json pair = base::Json::object({{"token", "dk_socket"}, {"api", server.base() + "//"}, {"user", "ana"}});
  EXPECT_EQ(call(page, 1, "computer_pair", pair), parse(R"({"id":1,"ok":true,"value":{"ok":true}})"));
  auto computer = program->app->state<computer::Computer>();
  EXPECT_EQ(computer->config_snapshot().pairing, (computer::Pairing{"dk_socket", server.base(), "ana"}));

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
  page.send(parse(R"({"id":2,"invoke":"computer_servers","url":"https://dovrik.com/desktop"})"));
  EXPECT_EQ(page.next_with("id"), parse(R"({"id":2,"ok":true,"value":{"servers":[]}})"));
  EXPECT_EQ(pages, (std::vector<std::string>{"app://localhost/index.html", "https://dovrik.com/desktop"}));
}

TEST_F(OverTheSocket, ALaterStartHandsItsCommandLineToTheRunningCopy) {
  struct stat st{};
  ASSERT_EQ(::stat(socket->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  testing::LineClient page(socket->socket_path());
  ASSERT_TRUE(call(page, 1, "computer_servers", base::Json::object())["ok"]);
  LocalSocket later(*home.folders->runtime);
  EXPECT_EQ(later.claim({"dovrik", "dovrik://auth/session?browser=edge"}, "/somewhere"), false);
  std::vector<base::Json> events;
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

TEST(LocalSocket, ASocketLeftByACopyThatDiedIsReplaced) {
  testing::TempHome home;
  LocalSocket first(*home.folders->runtime);
  home.write(".run/com.dovrik.desktop.sock", "left over");
  EXPECT_EQ(first.claim({"dovrik"}, "/"), true);
  struct stat st{};
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

}  // namespace
}  // namespace dovrik::shell::host
