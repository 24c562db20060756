// ComputerTrash, ComputerRestore and ComputerErase from the server's poll answer to the posted answer.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/executor/act_performer.h"
#include "computer/road/gates.h"
#include "computer/executor/loop_fixture.h"
#include "computer/files_for_good/trashed_records.h"
#include "support/act_through_server.h"
#include "startup/services.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;

using testing::act_of;
using testing::signoff_of;

// Sends each act the way a real one travels, from the server through the running loop and back as
// a posted answer, then compares that answer with what is on disk. The fixture adds Docs as the
// one folder the computer may use, so files elsewhere in the home serve as out-of-bounds cases. An
// erase takes two rounds by default: the first answer is held and carries a hash, and a second
// request brings a sign-off built from that answer. A sign-off id works once, and that has to
// survive a restart.
class TrashRoad : public LoopTest {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "Docs");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  // This hides the base class method of the same name, so the qualified call is needed to reach
  // it.
  Json perform(const std::string& name, const std::string& path) {
    return LoopTest::perform(name, {{"path", path}});
  }
  // ComputerErase, with a sign-off beside its arguments when given.
  Json erase(const Json& arguments, std::optional<Json> signoff = std::nullopt) {
    return sender.perform(act_of("ComputerErase", arguments, std::move(signoff)));
  }
};

TEST_F(TrashRoad, TrashedToTheDesktopTrashAndRestoredByteForByte) {
  // The newline and control bytes would expose any text conversion on the way into the bin or
  // back.
  const std::string content = "notes\n\x01\x02 kept exactly";
  home.write("Docs/notes.txt", content);

  Json trashed = perform("ComputerTrash", "~/Docs/notes.txt");
  EXPECT_EQ(trashed["success"], true);
  EXPECT_EQ(trashed["receipt"], "Moved notes.txt to the Recycle Bin. Restore ~/Docs/notes.txt puts it back.");
  EXPECT_EQ(trashed["witness"]["files"][0]["path"], "~/Docs/notes.txt");
  EXPECT_EQ(trashed["witness"]["files"][0]["gone"], true);
  // The desktop trash keeps an item in two halves, the content under files and a matching
  // .trashinfo under info. A restore has to clear both.
  fs::path in_bin = home.trash() / "files" / "notes.txt";
  fs::path info = home.trash() / "info" / "notes.txt.trashinfo";
  EXPECT_EQ(home.read(".local/share/Trash/files/notes.txt"), content);
  EXPECT_NE(testing::read_file(info).find("Path=" + (home.path() / "Docs/notes.txt").native() + "\n"),
            std::string::npos);
  // Besides the desktop's own info file, the computer keeps a record pairing the home-relative
  // path with the absolute path in the bin. It must also be gone after the restore.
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
  // The last two cases are the added folder itself and a file outside it. An empty receipt means
  // that only the refusal is checked, not its wording.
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
  // The files folder may be absent or present but empty. The existence test comes first because
  // fs::is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(home.trash() / "files") && !fs::is_empty(home.trash() / "files"));

  home.write("Docs/kept.txt", "kept");
  ASSERT_EQ(perform("ComputerTrash", "~/Docs/kept.txt")["success"], true);
  // A second file now occupies the original path, so the restore has to refuse and leave both
  // copies intact, "newer" in Docs and "kept" in the bin.
  home.write("Docs/kept.txt", "newer");
  Json blocked = perform("ComputerRestore", "~/Docs/kept.txt");
  EXPECT_EQ(blocked["success"], false);
  EXPECT_EQ(blocked["receipt"], "Nothing was restored: something is at ~/Docs/kept.txt already.");
  EXPECT_EQ(home.read("Docs/kept.txt"), "newer");
  EXPECT_EQ(home.read(".local/share/Trash/files/kept.txt"), "kept");
}

TEST_F(TrashRoad, EraseIsHeldThenSignedOffAndTheSignoffNeverOpensAnotherNotEvenAfterARestart) {
  home.write("Docs/notes.txt", "x");
  const Json args = {{"path", "~/Docs/notes.txt"}};
  Json held = erase(args);
  ASSERT_EQ(held["error"], "held") << held;
  EXPECT_EQ(held["success"], false);
  EXPECT_EQ(held["receipt"], "Deleting notes.txt for good waits for the member's approval; nothing was changed.");
  EXPECT_EQ(held["record"], (Json{{"act", "erase"}, {"subject", "notes.txt"}, {"changed", false}}));
  // The hash can be recomputed from the drawing in the same answer, which ties it to exactly that
  // text.
  EXPECT_EQ(held["held"]["hash"], base::sha256_hex(held["held"]["drawing"].get<std::string>()));
  EXPECT_EQ(home.read("Docs/notes.txt"), "x");

  // A sign-off inside the arguments is one the agent could have written.
  Json in_arguments = args;
  in_arguments["signoff"] = signoff_of(held, "signoff-1");
  EXPECT_EQ(erase(in_arguments)["error"], "held");
  EXPECT_EQ(home.read("Docs/notes.txt"), "x");

  // The same id was sent inside the arguments just before and still works here, so that attempt
  // did not use it up.
  Json done = erase(args, signoff_of(held, "signoff-1"));
  EXPECT_EQ(done["success"], true) << done;
  // A one-byte file is reported as 1 MB, so the receipt never shows a small size as zero.
  EXPECT_EQ(done["receipt"], "Deleted notes.txt for good (1 files, 1 MB).");
  EXPECT_EQ(done["record"], (Json{{"act", "erased"}, {"subject", "notes.txt"}, {"changed", true}}));
  EXPECT_EQ(done["witness"]["files"][0]["path"], "~/Docs/notes.txt");
  EXPECT_EQ(done["witness"]["files"][0]["gone"], true);
  EXPECT_FALSE(fs::exists(home.path() / "Docs/notes.txt"));

  // A new file there, and the same id again: held.
  home.write("Docs/notes.txt", "x");
  Json again = erase(args);
  ASSERT_EQ(again["error"], "held");
  // This sign-off is built from the new held answer, so its used id is what keeps the file in
  // place.
  EXPECT_EQ(erase(args, signoff_of(again, "signoff-1"))["error"], "held");

  // A new run of the program on the same data folder still knows the id.
  auto restarted = open_computer(home.platform, clock);
  Services restarted_services = startup::make_services(*restarted);
  road::Act act = act_of("ComputerErase", args, signoff_of(again, "signoff-1"));
  EXPECT_EQ(run_act(*restarted, restarted_services, act)["error"], "held");
  EXPECT_TRUE(fs::exists(home.path() / "Docs/notes.txt"));
  // Only the id differs from the refused attempt, and the act now goes through.
  act.signoff = signoff_of(again, "signoff-2");
  EXPECT_EQ(run_act(*restarted, restarted_services, act)["success"], true);
  EXPECT_FALSE(fs::exists(home.path() / "Docs/notes.txt"));
}

TEST_F(TrashRoad, EraseWithoutErasesInApprovalsGoesAtOnceAndATrashedItemGoesFromTheBin) {
  home.write("Docs/a.txt", "a");
  // The approvals list names pays but not erases, so no hold is made and the first request deletes
  // the file.
  Json done = erase({{"path", "~/Docs/a.txt"}, {"approvals", {"pays"}}});
  EXPECT_EQ(done["success"], true) << done;
  EXPECT_FALSE(fs::exists(home.path() / "Docs/a.txt"));

  home.write("Docs/Old/b.txt", "b");
  ASSERT_EQ(perform("ComputerTrash", "~/Docs/Old")["success"], true);
  // The original path still names the trashed folder. The witness below gives its place in the
  // bin, while the receipt counts the one file inside it.
  Json held = perform("ComputerErase", "~/Docs/Old");
  ASSERT_EQ(held["error"], "held") << held;
  Json erased = erase({{"path", "~/Docs/Old"}}, signoff_of(held, "bin-1"));
  EXPECT_EQ(erased["receipt"], "Deleted Old for good (1 files, 1 MB).") << erased;
  EXPECT_EQ(erased["witness"]["files"][0]["path"], "~/.local/share/Trash/files/Old");
  EXPECT_FALSE(fs::exists(home.trash() / "files" / "Old"));
  Json restored = perform("ComputerRestore", "~/Docs/Old");
  EXPECT_EQ(restored["success"], false) << "nothing is left to put back";
}

}  // namespace
}  // namespace dovrik::computer::executor
