// The workspace folders of the real program, read through the local socket as the page reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <fstream>

#include "context/site.h"
#include "support/cloud_mount.h"
#include "support/facility.h"
#include "support/fake_server.h"
#include "support/line_client.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

namespace fs = std::filesystem;
using testing::ProgramProcess;
using testing::eventually;

class FinderProgram : public ::testing::Test {
 protected:
  FinderProgram() {
    home.write(".config/com.dovrik.desktop/computer.json",
               R"({"schema":1,"enabled":true,"folders":[],"never_apps":[],"pairing":{"token":"dk_test","api":")" +
                   server.base() + R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  }
  fs::path workspaces_file() const { return home.data_folder() / "share" / "workspaces.json"; }
  base::Json status(testing::LineClient& page, int id) {
    base::Json call = base::Json::object({{"id", id}, {"invoke", "finder_status"}});
    call["url"] = context::web_interface_address();
    page.send(call);
    return page.next_with("id").value_or(base::Json());
  }

  testing::FakeServer server;
  testing::TempHome home;
};

TEST_F(FinderProgram, TheFirstPassWritesWorkspacesJsonAndStatusShowsTheFolder) {
  server.on("GET", "/api/executor/workspaces",
            testing::reply(200, R"({"workspaces":[{"id":"w1","name":"Q3: Plans / Budget?","role":"editor"}]})"));
  ProgramProcess p(DOVRIK_BINARY, home.path(), {});
  ASSERT_TRUE(eventually([&] { return fs::exists(workspaces_file()); })) << p.error_output();
  EXPECT_EQ(testing::read_file(workspaces_file()), R"({"workspaces":[{"id":"w1","name":"Q3: Plans / Budget?"}]})");
  ASSERT_TRUE(eventually([&] { return fs::exists(ProgramProcess::socket(home.path())); }));
  testing::LineClient page(ProgramProcess::socket(home.path()));
  // The list is written before the folders are laid, so the status may come between the two.
  base::Json answer;
  int id = 0;
  ASSERT_TRUE(eventually([&] {
    answer = status(page, ++id);
    return answer["ok"] == true && answer["value"]["locations"].size() == 1u;
  })) << answer;
  const base::Json& value = answer["value"];
  EXPECT_EQ(value["on"], true);
  ASSERT_EQ(value["locations"].size(), 1u) << answer;
  EXPECT_EQ(value["locations"][0]["path"], (home.path() / "dovrik" / "Q3 Plans Budget").string());
  EXPECT_TRUE(fs::is_directory(home.path() / "dovrik" / "Q3 Plans Budget"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(FinderProgram, AFailedListLeavesPlacesAndWorkspacesJsonAsTheyWere) {
  home.write(".config/com.dovrik.desktop/share/workspaces.json", R"({"workspaces":[{"id":"w0","name":"Old"}]})");
  home.write(".config/com.dovrik.desktop/places/w0.json", R"({"tag":"t","items":{},"left":{}})");
  server.on("GET", "/api/executor/workspaces", testing::reply(500, R"({"workspaces":[]})"));
  ProgramProcess p(DOVRIK_BINARY, home.path(), {});
  ASSERT_TRUE(server.await_requests("GET", "/api/executor/workspaces", 1)) << p.error_output();
  ASSERT_TRUE(eventually([&] { return fs::exists(ProgramProcess::socket(home.path())); }));
  testing::LineClient page(ProgramProcess::socket(home.path()));
  base::Json answer = status(page, 2);
  EXPECT_EQ(answer["value"]["locations"], base::Json::array()) << answer;
  EXPECT_EQ(home.read(".config/com.dovrik.desktop/share/workspaces.json"),
            R"({"workspaces":[{"id":"w0","name":"Old"}]})");
  EXPECT_EQ(home.read(".config/com.dovrik.desktop/places/w0.json"), R"({"tag":"t","items":{},"left":{}})");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

// The program is killed by a crash while a thread of its own waits inside its workspace folder for a file's data
// (here an act that reads the file): the crash ends the folder's connection first, so the program ends and the
// folder answers every program that looks at it, rather than holding them all until it is forced off.
TEST_F(FinderProgram, ACrashWhileAThreadOfTheProgramWaitsInItsOwnFolderEndsTheProgramAndFreesTheFolder) {
  if (!testing::CloudMountSession::fuse_here()) SKIP_OR_FAIL_UNDER_CI("no FUSE on this machine");
  const fs::path place = home.path() / "dovrik" / "Plans";
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[")" + (home.path() / "dovrik").string() +
                 R"("],"never_apps":[],"pairing":{"token":"dk_test","api":")" + server.base() +
                 R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  server.on("GET", "/api/executor/workspaces", testing::reply(200, R"({"workspaces":[{"id":"w1","name":"Plans"}]})"));
  // The data of a.txt, and after the rule for it (which its prefix would take too) the listing.
  auto answer_files = [&](testing::Reply data) {
    server.on("GET", "/api/executor/file", std::move(data));
    server.on("GET", "/api/executor/files",
              testing::reply(200, R"({"tag":"t1","items":[{"id":"f1","path":"a.txt","folder":false,"bytes":"b-f1",)"
                                  R"("size":10,"modified":"2024-03-05T14:30:00Z"}]})"));
  };
  auto held = testing::reply(200, "0123456789", "application/octet-stream");
  held.hold_after = 0;
  answer_files(held);
  // Whatever happens, the folder is forced off in the end, so that nothing stays waiting on it.
  struct ForcedOff {
    fs::path root;
    ~ForcedOff() {
      ::umount2((root / "dovrik" / "Plans").c_str(), MNT_FORCE);
      testing::detach_mounts_under(root);
    }
  } forced_off{home.path()};
  {
    ProgramProcess p(DOVRIK_BINARY, home.path(), {});
    ASSERT_TRUE(eventually([&] { return fs::exists(place / "a.txt"); }, std::chrono::seconds(20))) << p.error_output();
    base::Json act = {{"call_id", "call-1"},
                      {"nonce", "n-call-1"},
                      {"name", "ComputerReadFile"},
                      {"arguments", {{"path", "~/dovrik/Plans/a.txt"}}}};
    server.queue_poll(testing::reply(200, base::to_compact(base::Json{{"acts", base::Json::array({act})}})));
    ASSERT_TRUE(eventually([&] {
      auto downloads = server.requests_to("GET", "/api/executor/file");
      return std::any_of(downloads.begin(), downloads.end(),
                         [](const auto& r) { return r.path == "/api/executor/file"; });
    })) << "the act waits for the file's data";

    p.signal(SIGSEGV);
    EXPECT_TRUE(p.wait(std::chrono::seconds(10)).has_value()) << "the program ended";
    testing::ToolProcess ls(home.path(), {"ls", place.string()});
    auto listed = ls.wait(std::chrono::seconds(10));
    ASSERT_TRUE(listed.has_value()) << "the folder answers";
    EXPECT_NE(*listed, 0);
    EXPECT_NE(ls.err().find("Transport endpoint is not connected"), std::string::npos) << ls.err();
  }
  server.release_polls();

  // The next start takes off what the crash left and shows the folder again.
  answer_files(testing::reply(200, "0123456789", "application/octet-stream"));
  ProgramProcess again(DOVRIK_BINARY, home.path(), {});
  auto shown = [&] {
    testing::ToolProcess cat(home.path(), {"cat", (place / "a.txt").string()});
    return cat.wait(std::chrono::seconds(5)) == 0 && cat.out() == "0123456789";
  };
  EXPECT_TRUE(eventually(shown, std::chrono::seconds(20))) << again.error_output();
  EXPECT_TRUE(testing::CloudMountSession::mounted(place));
  std::ifstream mounts("/proc/self/mountinfo");
  std::size_t at_place = 0;
  for (std::string line; std::getline(mounts, line);)
    at_place += line.find(" " + place.string() + " ") != std::string::npos;
  EXPECT_EQ(at_place, 1u) << "one mount at the folder";
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace dovrik
