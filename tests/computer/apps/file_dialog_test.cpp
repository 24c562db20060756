// Another app's open-file dialog, filled through its controls.
#include "computer/apps/file_dialog.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_automation.h"

namespace dovrik::computer::apps {
namespace {

using namespace std::chrono_literals;
using platform::ControlKind;
using testing::fake_control;
using testing::FakeControl;


// Each test lays out fake controls for app 7, runs the fill on a second thread and steps the fake
// clock from the test's own, so timeouts of seconds pass without real waiting.
class FileDialog : public ::testing::Test {
 protected:
  base::FakeClock clock;
  testing::FakeAutomation automation;

  // The app's window and, when given, its dialog.
  void lay(std::optional<FakeControl> dialog) {
    // The lock is needed because the filling thread may be reading these controls while a test or
    // a press replaces them.
    std::lock_guard lock(automation.mutex);
    // The window takes index 0 and the dialog index 1, which is why a test reaches the dialog as
    // apps[7][1].
    automation.apps[7] = {fake_control(ControlKind::other, "Design")};
    if (dialog) automation.apps[7].push_back(std::move(*dialog));
  }
  // Cancel comes first and the field sits one level down in a group, so with a field present it is
  // children[1].children[0].
  FakeControl dialog(bool with_field, bool with_open, bool closes) {
    FakeControl field = fake_control(ControlKind::edit, "Name");
    field.text = "";
    FakeControl open = fake_control(ControlKind::button, "Open");
    // Closing means laying the app out again with its window alone; without this handler the
    // dialog stays after the press.
    if (closes) open.on_press = [this] { lay(std::nullopt); };
    std::vector<FakeControl> parts{fake_control(ControlKind::button, "Cancel")};
    if (with_field) parts.push_back(fake_control(ControlKind::other, "", {field}));
    if (with_open) parts.push_back(open);
    return fake_control(ControlKind::dialog, "Open File", parts);
  }
  std::optional<std::string> fill(std::chrono::milliseconds timeout) {
    // Declared before the future, so the session outlives the thread that borrows it.
    auto session = automation.session();
    auto done = std::async(std::launch::async,
                           [&] { return fill_file_dialog(*session, clock, 7, "/x/manifest.json", timeout); });
    // Time moves only when someone waits on the clock, 250ms a step: a 10s timeout takes at most
    // about 40 steps.
    while (done.wait_for(1ms) != std::future_status::ready)
      if (clock.waiting() > 0) clock.advance(250ms);
    return done.get();
  }
};

TEST_F(FileDialog, TheFieldTakesThePathAndOpenClosesIt) {
  lay(dialog(true, true, true));
  EXPECT_EQ(fill(10s), std::nullopt);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(FileDialog, EachMissingPartIsSaid) {
  struct Case {
    std::optional<FakeControl> dialog;
    std::string said;
  } cases[] = {{std::nullopt, "its file dialog did not open"},
               {dialog(false, true, true), "its file dialog had no File name box"},
               {dialog(true, false, true), "its file dialog had no Open button"},
               {dialog(true, true, false), "its file dialog did not take the file"}};
  for (auto& c : cases) {
    lay(c.dialog);
    EXPECT_EQ(fill(0s), c.said);
  }
}

// Open pressed without the path would open whatever the chooser has picked.
TEST_F(FileDialog, AFieldThatRefusesThePathIsSaidAndOpenIsNeverPressed) {
  FakeControl d = dialog(true, true, true);
  // An absent text, unlike the empty one dialog() sets, makes the field refuse the path.
  d.children[1].children[0].text.reset();
  lay(d);
  EXPECT_EQ(fill(10s), "its file dialog did not take the file");
  EXPECT_EQ(automation.actions, std::vector<std::string>{});
}

TEST_F(FileDialog, AHiddenLocationFieldIsAskedForByItsShortcutThenFocusedFilledAndOpened) {
  FakeControl d = dialog(true, true, true);
  d.children[1].children[0].shown = false;
  // A password field on screen is never taken for the file name.
  FakeControl secret = fake_control(ControlKind::edit, "Passphrase");
  secret.text = "";
  secret.password = true;
  // Inserting at the front moves the field's group from children[1] to children[2], the index the
  // shortcut handler uses.
  d.children.insert(d.children.begin(), secret);
  // The handler changes the laid-out controls, since d itself has been handed over by then.
  d.on_keys = [this] {
    std::lock_guard lock(automation.mutex);
    automation.apps[7][1].children[2].children[0].shown = true;
  };
  lay(d);
  EXPECT_EQ(fill(10s), std::nullopt);
  // The exact list checks the order and also that Passphrase was never set.
  EXPECT_EQ(automation.actions, (std::vector<std::string>{"keys ctrl+l", "set Name", "press Open"}));
}

TEST_F(FileDialog, AFieldThatNeverShowsIsSaidAfterTheShortcutHadItsTime) {
  FakeControl d = dialog(true, true, true);
  d.children[1].children[0].shown = false;
  lay(d);
  auto start = clock.now();
  EXPECT_EQ(fill(0s), "its file dialog had no File name box");
  // The timeout is zero, so these two seconds are the shortcut's own wait.
  EXPECT_GE(clock.now() - start, 2s);
  EXPECT_EQ(automation.actions, std::vector<std::string>{"keys ctrl+l"});
}

TEST_F(FileDialog, ADialogThatComesLateIsStillFilled) {
  lay(std::nullopt);
  auto session = automation.session();
  auto done = std::async(std::launch::async, [&] { return fill_file_dialog(*session, clock, 7, "/x/m.json", 10s); });
  // Four looks of 250ms use up 1s of the 10s before the dialog appears; each waits until the
  // filling thread is due exactly 250ms ahead.
  for (int looks = 0; looks < 4; ++looks) {
    ASSERT_TRUE(clock.await_deadline(clock.now() + 250ms));
    clock.advance(250ms);
  }
  lay(dialog(true, true, true));
  while (done.wait_for(1ms) != std::future_status::ready)
    if (clock.waiting() > 0) clock.advance(250ms);
  EXPECT_EQ(done.get(), std::nullopt);
}

}  // namespace
}  // namespace dovrik::computer::apps
