// ComputerOpen with a Figma link, through the real poll loop: the link checked, Figma started through its
// desktop entry, and the file named as Figma's own tabs name it.
#include <gtest/gtest.h>

#include "computer/executor/loop_fixture.h"
#include "support/desktop_fixture.h"

namespace dovrik::computer::executor {
namespace {

using namespace std::chrono_literals;
using base::Json;

class OpenFigmaRoad : public LoopTest {
 protected:
  void SetUp() override {
    switch_on(*computer, home.path().string());
    pair();
    start();
  }
  void install_figma() {
    home.write(".local/share/applications/figma.desktop",
               "[Desktop Entry]\nType=Application\nName=Figma\nExec=\"" + desktop.recorder().string() + "\" %U\n");
  }

  testing::DesktopFixture desktop{home.path()};
};

TEST_F(OpenFigmaRoad, ALinkOpensInFigmaNamedAsItsTabNamesIt) {
  install_figma();
  home.write(".config/Figma/settings.json",
             R"({"windows":[{"tabs":[{"editorType":"design","title":"Menu screens","path":"/design/AbC123/x"}]}]})");
  // Without `hand`, the open watches Figma's window for 5 s of the clock.
  Json opened = perform_stepping("ComputerOpen", {{"link", " https://figma.com/design/AbC123/Old-Name?node-id=2 "}});
  EXPECT_EQ(opened["success"], true) << opened;
  EXPECT_EQ(opened["receipt"], "Opened Menu screens in Figma in front of them.");
  EXPECT_EQ(opened["record"], (Json{{"act", "opened"}, {"subject", "Menu screens"}, {"changed", true}}));
  EXPECT_EQ(opened["opened"], "Menu screens");
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"https://www.figma.com/design/AbC123/Old-Name?node-id=2"}));

  // Figma never shows a window here: the hand waits its 75 s for it.
  Json handed = perform_stepping("ComputerOpen", {{"link", "https://www.figma.com/file/K9"}, {"hand", true}}, 250ms);
  const std::string reason =
      "Figma did not open in time. Nothing was pressed: in the file they choose Plugins → Development → dovrik.";
  EXPECT_EQ(handed["receipt"],
            "Opened the Figma file in Figma in front of them. dovrik was not started in it: " + reason);
  EXPECT_EQ(handed["hand"], (Json{{"started", false}, {"reason", reason}}));
}

TEST_F(OpenFigmaRoad, ALinkIsCheckedFirstThenFigmaMustBeThere) {
  Json bad = perform("ComputerOpen", {{"link", "https://example.com/design/AbC"}, {"path", "~/x"}, {"with", "a/b"}});
  EXPECT_EQ(bad["receipt"],
            "Only a Figma file's link opens this way — https://www.figma.com/design/… — not “https://example.com/design/AbC”.");
  EXPECT_EQ(bad["record"], (Json{{"act", "refused"}, {"subject", ""}, {"changed", false}}));

  Json missing = perform("ComputerOpen", {{"link", "https://www.figma.com/design/AbC/Plan"}});
  EXPECT_EQ(missing["receipt"], "Figma could not open it: Figma's desktop app is not on this PC.");
  EXPECT_EQ(missing["record"]["reason"], "no_means");
}

}  // namespace
}  // namespace dovrik::computer::executor
