// The real program lays again, at its start, the laid plugin's files that differ from the ones it carries.
#include <gtest/gtest.h>
#include <signal.h>

#include "computer/set_up/figma_plugin.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;

TEST(PluginFollowAtStart, AnOldCodeIsLaidAgainAndLoggedThePairingKept) {
  testing::TempHome home;
  // The built program finds its carried files in the folder beside its own binary, so the expected
  // contents are read from there and not from the source tree.
  fs::path carried = fs::path(DOVRIK_BINARY).parent_path() / "hands" / "figma";
  std::string page = inject_pairing(testing::read_file(carried / "ui.html"), "ab.cd").first;
  home.write(".config/com.dovrik.desktop/hands/figma/manifest.json", testing::read_file(carried / "manifest.json"));
  // Of the three laid files just this one differs from the carried copy, so the log line below
  // must name code.js alone.
  home.write(".config/com.dovrik.desktop/hands/figma/code.js", "// an older copy\n");
  home.write(".config/com.dovrik.desktop/hands/figma/ui.html", page);
  fs::path laid = home.data_folder() / "hands" / "figma";

  testing::ProgramProcess program(DOVRIK_BINARY, home.path(), {});
  std::string code = testing::read_file(carried / "code.js");
  // The program does this work while it runs on its own, so the test polls for the new content
  // before it sends the signal.
  EXPECT_TRUE(testing::eventually([&] { return testing::read_file(laid / "code.js") == code; }));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(testing::read_file(laid / "ui.html"), page);
  // Read after the program has ended, so the output is complete when the last check looks for the
  // pairing, which must not be logged.
  std::string log = program.error_output();
  EXPECT_NE(log.find("[plugins] the Figma plugin laid here follows this copy: code.js laid again\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("ab.cd"), std::string::npos) << log;
}

}  // namespace
}  // namespace dovrik::plugins
