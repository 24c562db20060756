/*
 * Runs the task that uploads hand-offs to a workspace against a fake server, a fake clock and real
 * folders in a temporary home. A pass reads a folder under in, sends its files one by one, writes
 * a report of the same name under out and removes the folder; an answer that may improve later
 * leaves the folder for another try. Tests call pass() directly or, in one case, run the whole
 * loop on a thread and steer it through the clock. The rest check the helpers that list, sweep and
 * number.
 */
#include "computer/share/share_task.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "computer/share/hand_off.h"
#include "share_fixture.h"
#include "support/fake_server.h"

namespace dovrik::computer::share {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::read_file;
using testing::reply;

constexpr const char* kTeam = R"({"workspaces":[{"id":"w1","name":"Team"}]})";

class ShareTaskTest : public ShareTest {
 protected:
  ShareTaskTest() {
    server.on("GET", "/api/executor/workspaces", reply(200, kTeam));
    list_workspaces(kTeam);
  }

  Config paired() const {
    Config config;
    config.pairing = Pairing{"dk_test", server.base(), "ana"};
    return config;
  }
  // Shares the files (each written with its name as content) and dates the hand-off to the clock's time.
  fs::path share_files(const std::vector<std::string>& names) {
    std::vector<std::string> args{"dovrik", "--share"};
    for (const auto& name : names) args.push_back(home.write("shared/" + name, "content of " + name).string());
    auto before = hand_offs();
    EXPECT_TRUE(hand_off_shared_files(share.get(), *home.platform.writes, args));
    for (const fs::path& h : hand_offs())
      if (std::find(before.begin(), before.end(), h) == before.end()) {
        // The file system stamps folders with real time, but ages are measured on the fake clock,
        // where a real stamp could look far too old or lie in the future.
        date(h, std::chrono::seconds(0));
        return h;
      }
    ADD_FAILURE() << "no hand-off";
    return {};
  }
  std::string report_of(const fs::path& hand_off) const {
    return read_file(folder() / "out" / (hand_off.filename().string() + ".json"));
  }
  std::vector<std::string> upload_queries() const {
    std::vector<std::string> queries;
    for (const auto& r : server.requests_to("POST", "/api/executor/file")) queries.push_back(r.query);
    return queries;
  }

  // The order of these three counts: computer is initialised through paired(), which needs the
  // server's address, and task takes the computer.
  testing::FakeServer server;
  std::shared_ptr<Computer> computer = std::make_shared<Computer>(home.settings_file(), paired(), home.platform, clock);
  ShareTask task{"1.2.3", share, computer};
};

TEST_F(ShareTaskTest, ATakenNameIsNumberedAndTheReportReplacesTheHandOff) {
  fs::path h = share_files({"a.pdf"});
  // Two 409 answers move the name on from a.pdf to a 2.pdf and a 3.pdf. The report takes the path
  // from the server's answer, and in the query a slash becomes %2F and a space +.
  server.queue("POST", "/api/executor/file", reply(409, ""));
  server.queue("POST", "/api/executor/file", reply(409, ""));
  server.queue("POST", "/api/executor/file", reply(201, R"({"path":"Downloads/uploads/a 3.pdf"})"));
  task.pass();

  EXPECT_EQ(report_of(h), R"({"ok":true,"workspace":"Team","added":["Downloads/uploads/a 3.pdf"],"refused":[]})");
  EXPECT_FALSE(fs::exists(h));
  EXPECT_EQ(upload_queries(), (std::vector<std::string>{"path=Downloads%2Fuploads%2Fa.pdf",
                                                        "path=Downloads%2Fuploads%2Fa+2.pdf",
                                                        "path=Downloads%2Fuploads%2Fa+3.pdf"}));
  auto sent = server.requests_to("POST", "/api/executor/file");
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), "Bearer dk_test");
    EXPECT_EQ(r.header("X-Workspace-Id"), "w1");
    EXPECT_EQ(r.header("X-Dovrik-Executor"), "desktop/1.2.3");
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.body, "content of a.pdf");
  }
  // workspaces.json was not known to be current, so the list was asked for once.
  EXPECT_EQ(server.requests_to("GET", "/api/executor/workspaces").size(), 1u);
}

TEST_F(ShareTaskTest, AServerThatCannotTakeItNowKeepsTheHandOffForThirtySeconds) {
  fs::path h = share_files({"a.pdf", "b.pdf", "c.pdf"});
  server.queue("POST", "/api/executor/file", reply(201, R"({"path":"Downloads/uploads/a.pdf"})"));
  server.queue("POST", "/api/executor/file", reply(503, ""));
  // Tried again from the first file, which is now taken; an answer that is not JSON names the path tried.
  server.queue("POST", "/api/executor/file", reply(409, ""));
  server.queue("POST", "/api/executor/file", reply(201, "created", "text/plain"));
  server.queue("POST", "/api/executor/file", reply(201, R"({"path":"Downloads/uploads/b.pdf"})"));
  server.queue("POST", "/api/executor/file", reply(201, R"({"path":"Elsewhere/c.pdf"})"));
  const auto start = clock.now();
  std::jthread loop([&](std::stop_token stop) { run_share_task("1.2.3", share, computer, stop); });

  ASSERT_TRUE(server.await_requests("POST", "/api/executor/file", 2));
  // A deadline one second after the start means that the first pass is over and the loop is
  // waiting, so the folders can be read without a race.
  ASSERT_TRUE(clock.await_deadline(start + std::chrono::seconds(1)));
  EXPECT_TRUE(fs::exists(h / "item.json"));
  EXPECT_TRUE(fs::is_empty(folder() / "out"));
  clock.advance(std::chrono::seconds(29));
  ASSERT_TRUE(clock.await_deadline(start + std::chrono::seconds(30)));
  // At 29 seconds the loop woke and sent nothing, so the count is still the first two; the next
  // second completes the thirty.
  EXPECT_EQ(upload_queries().size(), 2u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock.await_deadline(start + std::chrono::seconds(31)));

  // Two from the first pass and four from the second: a.pdf gets 409, then a 2.pdf, b.pdf and
  // c.pdf are taken.
  EXPECT_EQ(upload_queries().size(), 6u);
  EXPECT_EQ(upload_queries()[3], "path=Downloads%2Fuploads%2Fa+2.pdf");
  EXPECT_EQ(report_of(h), R"({"ok":true,"workspace":"Team","added":["Downloads/uploads/a 2.pdf",)"
                          R"("Downloads/uploads/b.pdf","Elsewhere/c.pdf"],"refused":[]})");
  EXPECT_FALSE(fs::exists(h));
  loop.request_stop();
  // request_stop() only sets the token; notify() wakes the loop from its wait on the fake clock so
  // that the jthread can be joined when it goes out of scope.
  clock.notify();
}

TEST_F(ShareTaskTest, RefusalsAreReportedFileByFile) {
  fs::path h = share_files({"x.pdf", "y.pdf", "z.pdf"});
  // The server's own message is trimmed and passed on, an empty answer gets a sentence with the
  // status code, and {} with 200 is a success under the path tried. One refusal makes ok false
  // although z.pdf was added.
  server.queue("POST", "/api/executor/file", reply(413, R"({"error":{"message":"  Too big for this plan. "}})"));
  server.queue("POST", "/api/executor/file", reply(413, ""));
  server.queue("POST", "/api/executor/file", reply(200, "{}"));
  task.pass();
  EXPECT_EQ(report_of(h), R"({"ok":false,"workspace":"Team","added":["Downloads/uploads/z.pdf"],"refused":[)"
                          R"({"name":"x.pdf","said":"Too big for this plan."},)"
                          R"({"name":"y.pdf","said":"dovrik would not take it (413)."}]})");
}

TEST_F(ShareTaskTest, ASignedOutAnswerReportsTheWholeHandOffSignedOut) {
  fs::path h = share_files({"a.pdf", "b.pdf"});
  // a.pdf has been uploaded when the 401 arrives, yet the report does not name it: the signed-out
  // answer replaces the list of results, and the hand-off is removed rather than kept for another
  // try.
  server.queue("POST", "/api/executor/file", reply(201, "{}"));
  server.queue("POST", "/api/executor/file", reply(401, ""));
  task.pass();
  EXPECT_EQ(report_of(h), R"({"ok":false,"why":"signed_out"})");
  EXPECT_FALSE(fs::exists(h));
}

TEST_F(ShareTaskTest, WhenEveryNameIsTakenTheFileIsRefused) {
  fs::path h = share_files({"notes"});
  server.on("POST", "/api/executor/file", reply(409, ""));
  task.pass();
  // The plain name counts as number 1, so notes, notes 2 and on to notes 50 make 50 requests.
  EXPECT_EQ(upload_queries().size(), 50u);
  EXPECT_EQ(upload_queries().back(), "path=Downloads%2Fuploads%2Fnotes+50");
  EXPECT_EQ(report_of(h), R"({"ok":false,"workspace":"Team","added":[],"refused":[)"
                          R"({"name":"notes","said":"Every name like notes is taken in Downloads."}]})");
}

TEST_F(ShareTaskTest, AFileOverOneHundredMegabytesIsRefusedBeforeItIsRead) {
  fs::path h = folder() / "in" / "big";
  fs::create_directories(h);
  home.write(".config/com.dovrik.desktop/share/in/big/item.json",
             R"({"workspace":"w-unlisted","files":["exact.bin","over.bin"],"from":"send_to"})");
  // resize_file() gives the files their size without writing the bytes. The two sizes sit on both
  // sides of the limit: kLargestShared itself is sent, one byte more is refused with no request.
  for (auto [name, size] : {std::pair{"exact.bin", kLargestShared}, std::pair{"over.bin", kLargestShared + 1}}) {
    std::ofstream(h / name).close();
    fs::resize_file(h / name, size);
  }
  // Dated last, because making files in a folder moves its modification time.
  date(h, std::chrono::seconds(0));
  server.on("POST", "/api/executor/file", reply(201, "{}"));
  task.pass();
  auto sent = server.requests_to("POST", "/api/executor/file");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.size(), kLargestShared);
  EXPECT_EQ(sent[0].header("X-Workspace-Id"), "w-unlisted");
  // A workspace that workspaces.json does not list is named by its id.
  EXPECT_EQ(read_file(folder() / "out" / "big.json"),
            R"({"ok":false,"workspace":"w-unlisted","added":["Downloads/uploads/exact.bin"],"refused":[)"
            R"({"name":"over.bin","said":"over.bin is larger than the 100 MB a workspace takes."}]})");
}

TEST_F(ShareTaskTest, WhileNotPairedEachHandOffIsReportedSignedOut) {
  fs::path first = share_files({"a.pdf"});
  fs::path second = share_files({"b.pdf"});
  // Both hand-offs exist before the pairing goes; one pass then reports them both without asking
  // the server for anything, the workspace list included.
  computer->change_settings([](Config& c) { c.pairing.reset(); });
  task.pass();
  EXPECT_EQ(report_of(first), R"({"ok":false,"why":"signed_out"})");
  EXPECT_EQ(report_of(second), R"({"ok":false,"why":"signed_out"})");
  EXPECT_TRUE(hand_offs().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareTaskTest, AnUnreadableHandOffIsReportedWithWhatWasWrong) {
  fs::path h = folder() / "in" / "h1";
  fs::create_directories(h);
  home.write(".config/com.dovrik.desktop/share/in/h1/item.json", R"({"workspace":"","files":[],"from":"send_to"})");
  date(h, std::chrono::seconds(0));
  task.pass();
  EXPECT_EQ(read_file(folder() / "out" / "h1.json"), R"({"ok":false,"said":"No workspace was picked."})");
  EXPECT_FALSE(fs::exists(h));
}

TEST_F(ShareTaskTest, TheWorkspaceListIsAskedForOnlyWhenItIsNotCurrent) {
  task.pass();
  task.pass();
  EXPECT_EQ(server.requests_to("GET", "/api/executor/workspaces").size(), 1u);
  // The clock has not moved between the first two passes, so the list still counts as current;
  // after 601 seconds it is asked for again.
  clock.advance(std::chrono::seconds(601));
  task.pass();
  EXPECT_EQ(server.requests_to("GET", "/api/executor/workspaces").size(), 2u);
  EXPECT_EQ(read_file(folder() / "workspaces.json"), kTeam);
}

TEST_F(ShareTaskTest, HandOffsAreTakenOldestFirstAndOnlyWhenFinished) {
  // Sorted by age with the name breaking a tie, so a-same comes before b-same. .making is the
  // oldest but its dot marks it as unfinished, and the plain file and the link are left out too.
  for (auto [name, age] : {std::pair{"young", 5}, std::pair{"old", 50}, std::pair{"b-same", 20}, std::pair{"a-same", 20},
                           std::pair{".making", 100}}) {
    fs::create_directories(folder() / "in" / name);
    date(folder() / "in" / name, std::chrono::seconds(age));
  }
  home.write(".config/com.dovrik.desktop/share/in/file", "");
  fs::create_directory_symlink(folder() / "in" / "old", folder() / "in" / "link");
  std::vector<std::string> names;
  for (const fs::path& p : list_hand_offs(*home.platform.writes, folder() / "in")) names.push_back(p.filename());
  EXPECT_EQ(names, (std::vector<std::string>{"old", "a-same", "b-same", "young"}));
}

TEST_F(ShareTaskTest, TheSweepRemovesOldHandOffsAndReports) {
  auto in = [&](const std::string& n) { return folder() / "in" / n; };
  auto out = [&](const std::string& n) { return folder() / "out" / n; };
  fs::create_directories(in(".interrupted"));
  home.write(".config/com.dovrik.desktop/share/in/.interrupted/a.pdf", "a");
  fs::create_directories(in("fresh"));
  fs::create_directories(in("future"));
  home.write(".config/com.dovrik.desktop/share/out/old.json", "{}");
  home.write(".config/com.dovrik.desktop/share/out/new.json", "{}");
  home.write("elsewhere/kept.txt", "kept");
  fs::create_directory_symlink(home.path() / "elsewhere", in("link"));
  // The folder's own date decides, not that of the file inside it: the file is new and the folder
  // still goes.
  date(in(".interrupted/a.pdf"), std::chrono::seconds(0));
  date(in(".interrupted"), std::chrono::seconds(86401));
  // A hand-off exactly 86400 seconds old stays, one second more and it goes. For reports the edge
  // is 600 seconds. A date in the future gives a negative age and is kept.
  date(in("fresh"), std::chrono::seconds(86400));
  date(in("future"), std::chrono::seconds(-100000));
  date(out("old.json"), std::chrono::seconds(601));
  date(out("new.json"), std::chrono::seconds(600));
  // last_write_time() would follow the link and date its target, so utimensat() dates the link
  // itself. UTIME_OMIT leaves the access time alone, and 90000 seconds puts the link past the
  // 86400 limit.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  times[1].tv_sec = std::chrono::system_clock::to_time_t(clock.wall_now()) - 90000;
  ASSERT_EQ(::utimensat(AT_FDCWD, in("link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  sweep_share_folders(*home.platform.writes, folder(), clock.wall_now());
  EXPECT_FALSE(fs::exists(in(".interrupted")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(in("link"))));
  EXPECT_EQ(home.read("elsewhere/kept.txt"), "kept") << "a link is removed, never what it leads to";
  EXPECT_TRUE(fs::exists(in("fresh")));
  EXPECT_TRUE(fs::exists(in("future")));
  EXPECT_FALSE(fs::exists(out("old.json")));
  EXPECT_TRUE(fs::exists(out("new.json")));
}

TEST(NumberedName, NumbersBeforeTheLastDot) {
  struct Case {
    std::string name;
    int n;
    std::string result;
  };
  // Numbers below 2 leave the name as it is. The split is at the last dot, so archive.tar.gz with
  // 3 becomes archive.tar 3.gz, but a dot at the very start does not count: .profile with 4
  // becomes .profile 4.
  for (const Case& c : std::vector<Case>{{"report.pdf", 1, "report.pdf"},
                                         {"report.pdf", 0, "report.pdf"},
                                         {"report.pdf", 2, "report 2.pdf"},
                                         {"archive.tar.gz", 3, "archive.tar 3.gz"},
                                         {"notes.", 2, "notes 2."},
                                         {"README", 2, "README 2"},
                                         {".profile", 4, ".profile 4"}})
    EXPECT_EQ(numbered_name(c.name, c.n), c.result) << c.name << " " << c.n;
}

}  // namespace
}  // namespace dovrik::computer::share
