// ComputerOpen with `hand` through the real poll loop: a Figma link opened in Figma and a Word document opened in
// Word, the hand pressed open over laid-out windows and controls, and the answer's `hand`.
#include <gtest/gtest.h>

#include "computer/executor/loop_fixture.h"
#include "computer/services.h"
#include "support/desktop_fixture.h"
#include "support/fake_automation.h"
#include "startup/services.h"

namespace dovrik::computer::executor {
namespace {

using namespace std::chrono_literals;
using base::Json;
using platform::ControlKind;
using testing::expandable_control;
using testing::fake_control;
using testing::FakeControl;

constexpr std::uint32_t kEditor = 50, kWord = 31, kFigma = 60;
constexpr std::uint64_t kEditorWindow = 5000;

// Adds fake windows and a fake control tree to the loop fixture, so that a request runs from the
// poll loop through the opening of the file to the hand's presses.
class OpenWithHandRoad : public LoopTest {
 protected:
  void SetUp() override {
    // Both fakes must be in the platform before open_computer takes it. Pairing and starting the
    // loop come last, once apps and windows are laid, so that no request meets a half-built
    // desktop.
    home.platform.windows = windows;
    home.platform.automation = automation;
    computer = open_computer(home.platform, clock);
    services = startup::make_services(*computer);
    switch_on(*computer, home.path().string());
    home.apps->set({platform::RunningApp{"Text Editor", "editor", {"Text Editor"}, "", kEditor, true},
                    platform::RunningApp{"Microsoft Word", "winword", {"Microsoft Word"}, "", kWord, false},
                    platform::RunningApp{"Figma", "figma", {"Figma"}, "", kFigma, false}});
    windows->windows = {{"Notes - Text Editor", kEditorWindow, kEditor},
                        {"Report.docx - Word", 3100, kWord},
                        {"My Design - Figma", 6000, kFigma}};
    windows->front = kEditorWindow;
    pair();
    start();
  }

  std::vector<std::string> actions() const {
    std::lock_guard lock(automation->mutex);
    return automation->actions;
  }

  // Although written below SetUp, these members are constructed before it runs. `desktop` can use
  // home.path() because the base fixture, which owns `home`, is built first.
  std::shared_ptr<testing::FakeAppWindows> windows = std::make_shared<testing::FakeAppWindows>();
  std::shared_ptr<testing::FakeAutomation> automation = std::make_shared<testing::FakeAutomation>();
  testing::DesktopFixture desktop{home.path()};
};

TEST_F(OpenWithHandRoad, AFigmaLinkWithHandRunsThePluginAndTheEditorKeepsTheFront) {
  // The entry's Exec is the fixture's recorder, so opening the link starts that program and not a
  // real Figma.
  home.write(".local/share/applications/figma.desktop",
             "[Desktop Entry]\nType=Application\nName=Figma\nExec=\"" + desktop.recorder().string() + "\" %U\n");
  // The tab list ties the path /design/AbC123/x to the title "My Design". The link itself ends in
  // "x", so it does not give the name that the receipt and the window use.
  home.write(".config/Figma/settings.json",
             R"({"windows":[{"tabs":[{"editorType":"design","title":"My Design","path":"/design/AbC123/x"}]}]})");
  // Without this file the hand would answer that dovrik is not among Figma's development plugins
  // and press nothing.
  home.write(".config/com.dovrik.desktop/hands/figma/manifest.json", "{}");
  FakeControl entry = fake_control(ControlKind::check_box, "dovrik");
  entry.toggled = false;
  automation->apps[kFigma] = {fake_control(
      ControlKind::other, "My Design - Figma",
      {expandable_control(ControlKind::button, "Main menu"), expandable_control(ControlKind::menu_item, "Plugins"),
       expandable_control(ControlKind::menu_item, "Development"), entry})};

  // The presses contain timed waits, so the request is performed while the fake clock is moved
  // along.
  Json opened = perform_stepping("ComputerOpen", {{"link", "https://www.figma.com/design/AbC123/x"}, {"hand", true}});
  EXPECT_EQ(opened["receipt"], "Opened My Design in Figma in front of them. dovrik was started in it.") << opened;
  EXPECT_EQ(opened["hand"], (Json{{"started", true}}));
  EXPECT_EQ(actions(), (std::vector<std::string>{"expand Main menu", "expand Plugins", "expand Development",
                                                 "press dovrik"}));
  // Figma has to come forward for its menus, so this checks that the front was given back
  // afterwards.
  EXPECT_EQ(windows->front, kEditorWindow);
}

TEST_F(OpenWithHandRoad, AWordDocumentWithHandOpensThePaneBehindTheEditor) {
  home.write(".local/share/applications/winword.desktop",
             "[Desktop Entry]\nType=Application\nName=Microsoft Word\nExec=\"" + desktop.recorder().string() +
                 "\" %F\nMimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;\n");
  // Makes winword.desktop the default for the docx type; the entry above only declares that it can
  // open it. Its Exec is again the recorder.
  home.write(".config/mimeapps.list",
             "[Default Applications]\n"
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document=winword.desktop\n");
  // Two bytes stand in for the document: the file has to exist at the path, but no real Word reads
  // it.
  home.write("Documents/Report.docx", "PK");
  FakeControl button = fake_control(ControlKind::button, "dovrik");
  // Index 0 is the document's window, the only one laid here, and its child 1 is the pane. The
  // button is on show from the start, so the hand needs neither Insert nor My Add-ins.
  button.on_press = [this] {
    std::lock_guard lock(automation->mutex);
    automation->apps[kWord][0].children[1].shown = true;
  };
  FakeControl pane = fake_control(ControlKind::pane, "dovrik");
  // Were the pane showing already, the hand would count as done without a press, and the action
  // list below would be empty.
  pane.shown = false;
  automation->apps[kWord] = {fake_control(ControlKind::other, "Report.docx - Word", {button, pane})};

  Json opened = perform_stepping("ComputerOpen", {{"path", "~/Documents/Report.docx"}, {"hand", true}});
  EXPECT_EQ(opened["receipt"], "Opened Report.docx in Microsoft Word in front of them. dovrik was started in it.")
      << opened;
  EXPECT_EQ(opened["hand"], (Json{{"started", true}}));
  // Exactly one press: the pane shows after the first, so the hand must not try the button again.
  EXPECT_EQ(actions(), std::vector<std::string>{"press dovrik"});
  EXPECT_EQ(windows->front, kEditorWindow);
}

}  // namespace
}  // namespace dovrik::computer::executor
