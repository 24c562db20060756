/*
 * Checks when the Send To shortcut is laid and when it is left alone. lay() runs the real function
 * with a fake entry that records each attempt, and the sendto-laid file in the share folder is the
 * memory between starts. It appears only after an attempt that succeeded, so a failed one is
 * repeated by the next call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "computer/share/share.h"
#include "share_fixture.h"
#include "support/fake_send_to_entry.h"

namespace dovrik::computer::share {
namespace {

namespace fs = std::filesystem;

class SendTo : public ShareTest {
 protected:
  SendTo() {
    home.platform.send_to = entry;
    entry->set_folder(home.path() / "applications");
    home.programs->set_own_executable(fs::path("/opt/dovrik/dovrik"));
  }
  void lay() { lay_send_to_shortcut(folder(), home.platform); }
  bool flagged() const { return fs::exists(folder() / "sendto-laid"); }

  std::shared_ptr<testing::FakeSendToEntry> entry = std::make_shared<testing::FakeSendToEntry>();
};

TEST_F(SendTo, IsLaidOnAThreadOfItsOwnThenFlaggedSoThatLaterStartsLeaveIt) {
  lay();
  auto laid = entry->laid();
  ASSERT_EQ(laid.size(), 1u);
  EXPECT_EQ(laid[0].program, "/opt/dovrik/dovrik");
  EXPECT_EQ(laid[0].folder, home.path() / "applications");
  EXPECT_NE(laid[0].thread, std::this_thread::get_id());
  // Read straight after lay() with no wait, so lay() must not return before its thread has
  // finished.
  EXPECT_TRUE(flagged());
  EXPECT_EQ(testing::read_file(folder() / "sendto-laid"), "");
  lay();
  EXPECT_EQ(entry->laid().size(), 1u);
}

TEST_F(SendTo, AFailureLeavesNoFlagAndTheNextStartTriesAgain) {
  entry->fail_with("Permission denied");
  lay();
  // The fake counts failed attempts as well.
  EXPECT_EQ(entry->laid().size(), 1u);
  EXPECT_FALSE(flagged());
  entry->fail_with(std::nullopt);
  lay();
  EXPECT_EQ(entry->laid().size(), 2u);
  EXPECT_TRUE(flagged());
}

TEST_F(SendTo, NothingIsLaidWithoutAFolderAProgramPathOrWhileFlagged) {
  entry->set_folder(std::nullopt);
  lay();
  home.programs->set_own_executable(std::nullopt);
  entry->set_folder(home.path() / "applications");
  lay();
  EXPECT_TRUE(entry->laid().empty());
  EXPECT_FALSE(flagged());

  home.programs->set_own_executable(fs::path("/opt/dovrik/dovrik"));
  // Anything of that name counts as the flag, even a link that leads nowhere.
  fs::create_symlink(home.path() / "nowhere", folder() / "sendto-laid");
  // fs::exists() follows links and would report false here, so the check has to look at the link
  // itself.
  lay();
  EXPECT_TRUE(entry->laid().empty());
}

}  // namespace
}  // namespace dovrik::computer::share
