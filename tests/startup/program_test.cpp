// The real program, started as the member's system would start it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>

#include "context/site.h"
#include "support/desktop_fixture.h"
#include "support/fake_server.h"
#include "support/line_client.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

using testing::ProgramProcess;
using testing::eventually;

bool there(const std::filesystem::path& p) { return std::filesystem::exists(p); }

// The text as a pattern that matches it alone.
std::string regex_text(const std::string& text) {
  // In the replacement, $& stands for the character that matched and the backslash before it is
  // literal, so each special character gets a backslash in front: "a.b" becomes "a\.b". Paths and
  // addresses can then stand inside a larger pattern without their dots matching other characters.
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Each test gets a fresh fixture and so a home folder of its own. Programs started within one test
// share that home, and with it the socket and the settings, which is what lets a second start find
// the first.
class Program : public ::testing::Test {
 protected:
  // The caller owns the process. Held in a local of the test body, it goes before the fixture's
  // home does, so the folder outlives the program that uses it.
  std::unique_ptr<ProgramProcess> start(std::vector<std::string> args = {}) {
    return std::make_unique<ProgramProcess>(DOVRIK_BINARY, home.path(), args);
  }
  // True once both the socket and the settings file exist. Tests poll this before they signal the
  // program or connect to it.
  bool up() { return there(ProgramProcess::socket(home.path())) && there(ProgramProcess::settings(home.path())); }

  testing::TempHome home;
};

TEST_F(Program, StartsWritesItsSettingsAndQuitsOnSigterm) {
  auto p = start();
  // The wait matters for the signal below: SIGTERM sent before the program handles it would end
  // the process by the default action, not with exit code 0.
  ASSERT_TRUE(eventually([&] { return up(); })) << p->error_output();
  std::string settings = testing::read_file(ProgramProcess::settings(home.path()));
  EXPECT_NE(settings.find("\"schema\": 1"), std::string::npos) << settings;
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0) << p->error_output();
  // The quit takes the socket file with it. Other tests rely on this when they start the program
  // again in the same home.
  EXPECT_FALSE(there(ProgramProcess::socket(home.path())));
}

TEST_F(Program, QuitsOnSigintToo) {
  auto p = start({"--hidden"});
  ASSERT_TRUE(eventually([&] { return up(); }));
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(Program, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
  auto first = start();
  ASSERT_TRUE(eventually([&] { return up(); }));
  // Nothing in this test creates the shared file, since only the ends of the two processes are
  // checked here. What becomes of shared files is tested further down.
  auto second = start({"--share", "/tmp/report.pdf"});
  EXPECT_EQ(second->wait(), 0) << second->error_output();
  // Checked before the signal, so that the exit code 0 below comes from SIGTERM and not from a
  // first program that ended when the second one came.
  EXPECT_TRUE(first->running());
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

// The hand-offs of `in` that are finished.
std::vector<std::filesystem::path> hand_offs(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // With the error code given, a folder that does not exist yet yields an empty range instead of
  // an exception, so this can be polled from the moment of the start. Entries whose name begins
  // with a dot are not counted as finished.
  for (const auto& e : std::filesystem::directory_iterator(home / ".config/com.dovrik.desktop/share/in", error))
    if (!e.path().filename().string().starts_with(".")) found.push_back(e.path());
  // Directory order is unspecified. Sorting by write time, oldest first, makes index 0 the first
  // start's hand-off and index 1 the second's.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
  });
  return found;
}

TEST_F(Program, FilesSharedAtTheStartOrByASecondStartAreHandedOff) {
  testing::FakeServer server;
  server.on("GET", "/api/executor/workspaces", testing::reply(200, R"({"workspaces":[{"id":"w1","name":"Team"}]})"));
  // Uploads wait, so that the hand-offs stay to be looked at.
  server.hold("POST", "/api/executor/file");
  // Written before the start, so that the program finds itself paired, with the fake server as its
  // address.
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[],"never_apps":[],"pairing":{"token":"dk_test","api":")" +
                 server.base() + R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  home.write(".config/com.dovrik.desktop/share/workspaces.json", R"({"workspaces":[{"id":"w1","name":"Team"}]})");
  // The first two files have the same name in different folders, to make their names clash in one
  // hand-off. The third has a space in its name.
  std::string a = home.write("t/a.pdf", "first").string();
  std::string b = home.write("t/b/a.pdf", "second").string();
  std::string c = home.write("t/c d.txt", "third").string();

  auto first = start({"--hidden", "--share", c});
  // Exactly one hand-off must be there before the second start, or the indexes below would not
  // tell the two starts apart.
  ASSERT_TRUE(eventually([&] { return up() && hand_offs(home.path()).size() == 1; })) << first->error_output();
  auto made = hand_offs(home.path());
  // The item lists bare file names without their folders, and each file's contents lie beside it
  // under that name.
  EXPECT_EQ(testing::read_file(made[0] / "item.json"), R"({"workspace":"w1","files":["c d.txt"],"from":"send_to"})");
  EXPECT_EQ(testing::read_file(made[0] / "c d.txt"), "third");

  auto second = start({"--share", a, b});
  // The second process only passes its arguments on. The hand-off may appear after it has ended,
  // so it is polled for below, and a failure there prints the first program's errors.
  EXPECT_EQ(second->wait(), 0) << second->error_output();
  ASSERT_TRUE(eventually([&] { return hand_offs(home.path()).size() == 2; })) << first->error_output();
  made = hand_offs(home.path());
  // Two files of one name are both handed off.
  EXPECT_EQ(testing::read_file(made[1] / "item.json"),
            R"({"workspace":"w1","files":["a.pdf","a 2.pdf"],"from":"send_to"})");
  // The order of the arguments decides the names: the first a.pdf keeps its name and the next one
  // gets a number before the extension, "a 2.pdf". The contents show that neither replaced the
  // other.
  EXPECT_EQ(testing::read_file(made[1] / "a.pdf"), "first");
  EXPECT_EQ(testing::read_file(made[1] / "a 2.pdf"), "second");
  // The server is still holding the upload when SIGTERM comes, so the exit code 0 below also shows
  // that a waiting upload does not keep the program from quitting.
  EXPECT_TRUE(server.await_requests("POST", "/api/executor/file", 1));
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

TEST_F(Program, TheFirstStartLaysTheSendToEntryAndLaterStartsLeaveIt) {
  std::filesystem::path applications = home.path() / ".local/share/applications";
  std::filesystem::create_directories(applications);
  std::filesystem::path entry = applications / "com.dovrik.desktop.SendTo.desktop";
  std::filesystem::path share = home.path() / ".config/com.dovrik.desktop/share";
  auto p = start();
  ASSERT_TRUE(eventually([&] { return up() && there(share / "sendto-laid"); })) << p->error_output();
  // The entry is expected to name the program by its resolved path, so the test resolves links and
  // relative parts of the binary's path before it compares.
  std::string program = std::filesystem::canonical(DOVRIK_BINARY).string();
  // The newlines at both ends make this match a whole line. The quotes keep a program path with
  // spaces in one piece, and %F is the desktop entry code for a list of files.
  EXPECT_NE(testing::read_file(entry).find("\nExec=\"" + program + "\" --share %F\n"), std::string::npos)
      << testing::read_file(entry);
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);

  // Only the entry goes, as if the user had deleted it; the sendto-laid file stays. The next start
  // must not lay the entry again.
  std::filesystem::remove(entry);
  // The files handed over at the start are taken after the entry would have been laid; unpaired, the hand-off
  // is reported signed out.
  auto again = start({"--share", home.write("t/a.txt", "a").string()});
  ASSERT_TRUE(eventually([&] { return !std::filesystem::is_empty(share / "out"); })) << again->error_output();
  EXPECT_FALSE(there(entry));
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(), 0);
}

TEST_F(Program, ADeepLinkGivenToASecondStartReachesThePage) {
  auto first = start({"--hidden"});
  ASSERT_TRUE(eventually([&] { return up(); }));
  testing::LineClient page(ProgramProcess::socket(home.path()));
  page.send_line(R"({"id":1,"invoke":"computer_status"})");  // answered once the page is connected
  // The answer proves that the page is registered. Without this wait the second start's link could
  // be sent out before there was a page to receive it.
  ASSERT_TRUE(page.next_with("id"));
  auto second = start({"dovrik://auth/session?browser=firefox"});
  EXPECT_EQ(second->wait(), 0);
  std::optional<base::Json> event;
  // Other events may come first and are passed over. The loop also ends when no further event
  // arrives, which leaves the event empty for the assertion below.
  while ((event = page.next_with("event")) && (*event)["event"] != "deep-link") {
  }
  ASSERT_TRUE(event) << first->error_output();
  EXPECT_EQ((*event)["payload"], "dovrik://auth/session?browser=firefox");
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

// A start that cannot claim its single-instance socket ends with exit code 101 before anything starts.
TEST_F(Program, AStartWithoutItsSocketEndsWith101AndStartsNothing) {
  // A Unix socket address on Linux has room for 108 bytes of path, so a folder name of 120
  // characters is too long before the socket's own name is added.
  const std::filesystem::path runtime = home.path() / std::string(120, 'r');
  // Built directly, not through start(), because this run needs an environment variable of its
  // own.
  auto p = std::make_unique<ProgramProcess>(DOVRIK_BINARY, home.path(), std::vector<std::string>{},
                                            ProgramProcess::Errors::file,
                                            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.string()});
  EXPECT_EQ(p->wait(std::chrono::seconds(10)), 101) << p->error_output();
  EXPECT_NE(p->error_output().find("[dovrik] error while building dovrik: plugin single-instance: the runtime folder's "
                                   "path is too long for the program's socket\n"),
            std::string::npos)
      << p->error_output();
  EXPECT_FALSE(there(ProgramProcess::settings(home.path())));
}

TEST_F(Program, RemovePlacesEndsWithoutStartingAnything) {
  auto p = start({"--hidden", "--remove-places"});
  // The process has ended by the time wait returns, so the checks below need no polling. An
  // ordinary quit removes the socket too, which makes the missing settings file the stronger sign
  // that nothing started.
  EXPECT_EQ(p->wait(), 0);
  EXPECT_FALSE(there(ProgramProcess::settings(home.path())));
  EXPECT_FALSE(there(ProgramProcess::socket(home.path())));
}

TEST_F(Program, ArgumentsThatOnlyResembleRemovePlacesStartNormally) {
  // The argument counts only when it matches exactly: another case, an added value or a trailing
  // space each give an ordinary start.
  for (std::string arg : {"--Remove-places", "--remove-places=x", "--remove-places "}) {
    auto p = start({arg});
    EXPECT_TRUE(eventually([&] { return up(); })) << arg;
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << arg;
    // The settings file outlives a run. Left in place, it would already satisfy half of up() in
    // the next turn and hide a start that wrote none.
    std::filesystem::remove(ProgramProcess::settings(home.path()));
  }
}

TEST_F(Program, APairedComputerStartsPolling) {
  testing::FakeServer server;
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[],"never_apps":[],"pairing":{"token":"dk_test","api":")" +
                 server.base() + R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  auto p = start();
  // The poll loop answers for itself once it is here; until then its stand-in says it was started.
  EXPECT_TRUE(eventually([&] {
    return server.requests_to("GET", "/api/executor/acts").size() > 0 ||
           p->error_output().find("Acts are not reached on this computer yet.") != std::string::npos;
  })) << p->error_output();
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
}

// One line at start, one line per act, on standard error: never an act's arguments or contents.
TEST_F(Program, LogsItsStartAndEachActByNameCallIdAndOutcome) {
  // The folder is part of the line logged at the start, and it goes through regex_text because its
  // name contains dots.
  const std::string data_folder = (home.path() / ".config" / "com.dovrik.desktop").string();
  {
    // The first run is unpaired. The block ends it before the settings are written for the second,
    // paired run.
    auto p = start();
    ASSERT_TRUE(eventually([&] { return up(); }));
    EXPECT_TRUE(eventually([&] {
      return std::regex_search(p->error_output(),
                               std::regex(R"(\[dovrik\] dovrik \d+\.\d+\.\d+ started: not paired; data folder )" +
                                          regex_text(data_folder) + R"(\.\n)"));
    })) << p->error_output();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
  }
  testing::FakeServer server;
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[],"never_apps":[],"pairing":{"token":"dk_test","api":")" +
                 server.base() + R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  // The argument's text is a marker: it must reach the program but never turn up in the log.
  server.queue_poll(testing::reply(200, R"({"acts":[{"call_id":"call-1","nonce":"n-1","name":"NotesRead",)"
                                        R"("arguments":{"note":"not for the log"}}]})"));
  auto p = start();
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/acts/call-1", 1, std::chrono::seconds(30)));
  EXPECT_TRUE(eventually([&] {
    // The outcome follows the act's name and call id. It may be logged a little after the result
    // was posted, so it is polled for.
    return p->error_output().find("[dovrik] NotesRead call-1: no_means\n") != std::string::npos;
  })) << p->error_output();
  // Taken once the act's line is there, so that this one copy covers both the start and the act.
  // Taken earlier, the checks for missing text below could pass just because nothing had been
  // written yet.
  const std::string log = p->error_output();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[dovrik\] dovrik \d+\.\d+\.\d+ started: paired with the dovrik )"
                                                R"(server at )" + regex_text(server.base()) + "; data folder " +
                                                regex_text(data_folder) + R"(\.\n)")))
      << log;
  EXPECT_EQ(log.find("not for the log"), std::string::npos) << log;
  EXPECT_EQ(log.find("dk_test"), std::string::npos) << log;
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(Program, TheStartPageMayInvokeNoCommand) {
  auto p = start();
  ASSERT_TRUE(eventually([&] { return up(); }));
  testing::LineClient page(ProgramProcess::socket(home.path()));
  // The call gives no url, unlike those in the two tests below, which name the site's page and are
  // let through.
  page.send_line(R"({"id":1,"invoke":"computer_status"})");
  // The answer carries the id of the call. An answer that never came is an empty optional, which
  // equals no value, so it fails here as well.
  EXPECT_EQ(page.next_with("id"),
            *base::parse_json_strict(R"({"id":1,"ok":false,"error":"Command computer_status not allowed by ACL"})"));
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(Program, ThePageOfTheSitePairsThroughTheSocket) {
  auto p = start();
  ASSERT_TRUE(eventually([&] { return up(); }));
  testing::LineClient page(ProgramProcess::socket(home.path()));
  base::Json call = base::Json::object();
  call["id"] = 7;
  call["invoke"] = "computer_pair";
  // The address is given with two slashes at its end, while the settings are expected to hold it
  // without them.
  call["args"] = base::Json::object(
      {{"token", "dk_real"}, {"api", std::string(DOVRIK_SERVER_ADDRESS) + "//"}, {"user", "ana"}});
  call["url"] = context::web_interface_address();
  page.send(call);
  EXPECT_EQ(page.next_with("id"), *base::parse_json_strict(R"({"id":7,"ok":true,"value":{"ok":true}})"));
  std::string settings = testing::read_file(ProgramProcess::settings(home.path()));
  EXPECT_NE(settings.find("\"api\": \"" DOVRIK_SERVER_ADDRESS "\""), std::string::npos) << settings;
  // Only the absence of the plain token is checked, not the form in which it is kept.
  EXPECT_EQ(settings.find("dk_real"), std::string::npos) << "the token is kept protected";
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(Program, ThePageListsTheAppsThatOpenAFilesKind) {
  testing::DesktopFixture desktop(home.path());
  auto p = start();
  ASSERT_TRUE(eventually([&] { return up(); }));
  testing::LineClient page(ProgramProcess::socket(home.path()));
  // Sends one call and waits for its answer before returning, so calls never overlap and an id can
  // be used again.
  auto openers = [&](int id, const std::string& path) {
    base::Json call = base::Json::object();
    call["id"] = id;
    call["invoke"] = "computer_openers";
    call["args"] = base::Json::object({{"path", path}});
    call["url"] = context::web_interface_address();
    page.send(call);
    return page.next_with("id");
  };
  base::Json text = base::Json::array(
      {base::Json::object({{"app", desktop.editor_entry().string()}, {"name", "editor"}, {"in_place", true}})});
  EXPECT_EQ(openers(1, "~/Docs/a.txt"),
            (base::Json::object({{"id", 1}, {"ok", true}, {"value", {{"ok", true}, {"apps", text}}}})));
  // A file kind without an app gives an empty list, not an error. The cases are a script, a name
  // without an extension and a document kind that the fixture's editor does not open.
  for (const char* none : {"~/Docs/run.sh", "~/Docs/README", "~/Docs/a.docx"})
    EXPECT_EQ((*openers(2, none))["value"]["apps"], base::Json::array()) << none;
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(), 0);
}

}  // namespace
}  // namespace dovrik
