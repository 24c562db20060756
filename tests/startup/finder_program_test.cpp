// The workspace folders of the real program, read through the local socket as the page reads them.
#include <gtest/gtest.h>
#include <signal.h>

#include "context/site.h"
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

}  // namespace
}  // namespace dovrik
