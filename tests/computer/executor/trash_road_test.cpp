// ComputerTrash and ComputerRestore from the server's poll answer to the posted answer.
#include <gtest/gtest.h>

#include "computer/executor/loop_fixture.h"
#include "computer/files_for_good/trashed_records.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;

class TrashRoad : public LoopTest {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "Docs");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  Json perform(const std::string& name, const std::string& path) {
    std::string call_id = "trash-" + std::to_string(++calls_);
    Json act = {{"call_id", call_id}, {"nonce", "n-" + call_id}, {"name", name}, {"arguments", {{"path", path}}}};
    server.queue_poll(answer(base::to_compact(Json{{"acts", Json::array({act})}})));
    EXPECT_TRUE(server.await_requests("POST", "/api/executor/acts/" + call_id, 1));
    auto replies = server.requests_to("POST", "/api/executor/acts/" + call_id);
    if (replies.empty()) return Json();
    return (*base::parse_json_strict(replies.back().body))["result"];
  }

 private:
  int calls_ = 0;
};

TEST_F(TrashRoad, TrashedToTheDesktopTrashAndRestoredByteForByte) {
  const std::string content = "notes\n\x01\x02 kept exactly";
  home.write("Docs/notes.txt", content);

  Json trashed = perform("ComputerTrash", "~/Docs/notes.txt");
  EXPECT_EQ(trashed["success"], true);
  EXPECT_EQ(trashed["receipt"], "Moved notes.txt to the Recycle Bin. Restore ~/Docs/notes.txt puts it back.");
  EXPECT_EQ(trashed["witness"]["files"][0]["path"], "~/Docs/notes.txt");
  EXPECT_EQ(trashed["witness"]["files"][0]["gone"], true);
  fs::path in_bin = home.trash() / "files" / "notes.txt";
  fs::path info = home.trash() / "info" / "notes.txt.trashinfo";
  EXPECT_EQ(home.read(".local/share/Trash/files/notes.txt"), content);
  EXPECT_NE(testing::read_file(info).find("Path=" + (home.path() / "Docs/notes.txt").native() + "\n"),
            std::string::npos);
  auto pairs = files_for_good::read_trashed_records(computer->settings_file());
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (files_for_good::Trashed{"~/Docs/notes.txt", in_bin.native()}));

  Json restored = perform("ComputerRestore", "~/Docs/notes.txt");
  EXPECT_EQ(restored["success"], true);
  EXPECT_EQ(restored["receipt"], "Put notes.txt back at ~/Docs/notes.txt.");
  EXPECT_EQ(home.read("Docs/notes.txt"), content);
  EXPECT_FALSE(fs::exists(info));
  EXPECT_FALSE(fs::exists(in_bin));
  EXPECT_TRUE(files_for_good::read_trashed_records(computer->settings_file()).empty());
}

TEST_F(TrashRoad, RefusalsMoveNothing) {
  home.write("Docs/kept.txt", "kept");
  home.write("Other/out.txt", "out");
  struct Case {
    std::string path;
    std::string receipt;
  };
  const std::vector<Case> cases = {
      {"~/Docs/.hidden", "~/Docs/.hidden is a hidden file or folder, which the agent never uses."},
      {"~/Docs/missing.txt", "Nothing was done: nothing is at ~/Docs/missing.txt."},
      {"~/Docs", ""},
      {"~/Other/out.txt", ""},
  };
  for (const Case& c : cases) {
    Json refused = perform("ComputerTrash", c.path);
    EXPECT_EQ(refused["success"], false) << c.path;
    if (!c.receipt.empty()) EXPECT_EQ(refused["receipt"], c.receipt) << c.path;
  }
  EXPECT_EQ(home.read("Docs/kept.txt"), "kept");
  EXPECT_EQ(home.read("Other/out.txt"), "out");
  EXPECT_FALSE(fs::exists(home.trash() / "files") && !fs::is_empty(home.trash() / "files"));

  home.write("Docs/kept.txt", "kept");
  ASSERT_EQ(perform("ComputerTrash", "~/Docs/kept.txt")["success"], true);
  home.write("Docs/kept.txt", "newer");
  Json blocked = perform("ComputerRestore", "~/Docs/kept.txt");
  EXPECT_EQ(blocked["success"], false);
  EXPECT_EQ(blocked["receipt"], "Nothing was restored: something is at ~/Docs/kept.txt already.");
  EXPECT_EQ(home.read("Docs/kept.txt"), "newer");
  EXPECT_EQ(home.read(".local/share/Trash/files/kept.txt"), "kept");
}

}  // namespace
}  // namespace dovrik::computer::executor
