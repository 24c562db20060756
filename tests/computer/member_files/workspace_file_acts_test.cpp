// ComputerOpen of a workspace file and ComputerSee of one, through the real poll loop.
#include <gtest/gtest.h>

#include <mutex>

#include "computer/executor/loop_fixture.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "support/desktop_fixture.h"
#include "support/picture_maker.h"
#include "startup/services.h"

namespace dovrik::computer::member_files {
namespace {

using base::Json;
namespace fs = std::filesystem;

// Runs the acts through `perform` against a started loop, with the lookup of a workspace file's
// local copy replaced by one the test steers: while `located` is empty the lookup refuses, and
// once it is set that path is the answer.
class WorkspaceFileActs : public executor::LoopTest {
 protected:
  void SetUp() override {
    home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
    home.platform.pdf_pages = std::make_shared<platform::host::PopplerPdfPages>();
    computer = open_computer(home.platform, clock);
    services = startup::make_services(*computer);
    services.locate_workspace_file = [this](const std::string& workspace, const std::string& entry, bool in_folder,
                                            std::stop_token) -> std::expected<fs::path, base::Refusal> {
      std::lock_guard lock(mutex);
      // One entry for each lookup, such as "w1 Plans/notes.txt", with " in folder" added when the
      // file is to be shown rather than opened.
      asked.push_back(workspace + " " + entry + (in_folder ? " in folder" : ""));
      if (!located) return std::unexpected(base::Refusal("shown", "This file is not in the workspace's place."));
      return *located;
    };
    fs::create_directories(home.path() / "dovrik" / "Plans");
    add_folder(*computer, (home.path() / "dovrik").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  std::mutex mutex;
  std::vector<std::string> asked;
  std::optional<fs::path> located;
};

TEST_F(WorkspaceFileActs, OpenRunsTheOrdinaryOpenOfTheLocalFile) {
  testing::DesktopFixture desktop(home.path());
  located = home.write("dovrik/Plans/notes.txt", "x");
  // Both a workspace file and a `path` are given. The workspace file wins: the desktop is handed
  // the located path, and ~/elsewhere.txt plays no part.
  Json opened = perform("ComputerOpen", {{"workspace_file", "Plans/notes.txt"}, {"workspace", "w1"},
                                         {"path", "~/elsewhere.txt"}});
  EXPECT_EQ(opened["receipt"], "Opened notes.txt in Text Editor in front of them.") << opened.dump();
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--edit", located->string()}));
  EXPECT_EQ(asked, std::vector<std::string>{"w1 Plans/notes.txt"});
}

TEST_F(WorkspaceFileActs, AnEntryThatCannotBeFoundIsWordedForOpeningAndForShowing) {
  // `located` stays empty here, so both acts get the lookup's refusal. Opening adds the advice to
  // copy the file; showing it in its folder gives the bare sentence.
  EXPECT_EQ(perform("ComputerOpen", {{"workspace_file", "Plans/a.txt"}, {"workspace", "w1"}})["receipt"],
            "Nothing was opened: This file is not in the workspace's place. To work on it, Copy it to their computer "
            "instead, and say its changes stay there.");
  Json shown = perform("ComputerOpen", {{"workspace_file", "Plans/a.txt"}, {"workspace", "w1"}, {"in_folder", true}});
  EXPECT_EQ(shown["receipt"], "Nothing was shown: This file is not in the workspace's place.");
  EXPECT_FALSE(shown["record"].contains("reason"));
}

TEST_F(WorkspaceFileActs, SeeFetchesTheWorkspaceFileAndLooksAtIt) {
  server.on("GET", "/api/executor/file",
            testing::reply(200, testing::png_bytes(testing::plain_image(40, 20, {200, 0, 0})), "image/png"));
  Json seen = perform("ComputerSee", {{"from", "/workspace/Plans/red.png/"}, {"workspace", "w1"}});
  EXPECT_EQ(seen["success"], true) << seen.dump();
  EXPECT_TRUE(seen.contains("image"));
  auto asked_for = server.requests_to("GET", "/api/executor/file");
  ASSERT_EQ(asked_for.size(), 1u);
  // The path travels as it was given, trailing slash included, with each slash encoded as %2F.
  EXPECT_EQ(asked_for[0].query, "path=%2Fworkspace%2FPlans%2Fred.png%2F&reading=true");
  EXPECT_EQ(asked_for[0].header("X-Workspace-Id"), "w1");

  // From here the route answers 404, and the receipt takes its words from `error.message` in the
  // body.
  server.on("GET", "/api/executor/file", testing::reply(404, R"({"error":{"message":"No such file."}})"));
  EXPECT_EQ(perform("ComputerSee", {{"from", "/workspace/gone.png"}})["receipt"], "Nothing was seen: No such file.");
  EXPECT_EQ(perform("ComputerSee", {{"from", "/workspace/.hidden"}})["receipt"],
            "Nothing was seen: name the workspace file to look at.");
  // Two requests, for red.png and gone.png: the hidden name was refused before the server was
  // asked.
  EXPECT_EQ(server.requests_to("GET", "/api/executor/file").size(), 2u);
}

}  // namespace
}  // namespace dovrik::computer::member_files
