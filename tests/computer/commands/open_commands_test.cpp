// The member's page opens a file or an app of This computer: what is started, and what is answered.
#include "computer/member_files/open_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "computer/settings_changes.h"
#include "support/desktop_fixture.h"
#include "support/test_app.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

constexpr const char* kSwitchOn = "Switch on This computer in the dovrik app first.";

// Grants ~/Docs on a switched-on computer and lays out a desktop whose programs write down the
// arguments they were started with. No pairing is set, so these commands are shown to work without
// one.
class OpenCommands : public ::testing::Test {
 protected:
  OpenCommands() {
    fs::create_directories(t.home.path() / "Docs" / "Sub");
    add_folder(*t.computer, (t.home.path() / "Docs").string());
    switch_on(*t.computer, t.home.path().string());
  }

  // A refusal passes here too, since it is an ok answer whose value says "ok": false. Only an
  // unknown command or a bad argument fails.
  Json call(const std::string& command, Json args) {
    auto answer = t.call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    return answer.value;
  }
  static Json refused(const std::string& why, const std::string& reason) {
    return {{"ok", false}, {"why", why}, {"reason", reason}};
  }
  // Nothing was started: the recorder wrote nothing within a moment.
  bool nothing_started() const { return !desktop.recorded(100ms); }

  testing::TestApp t;
  // Declared after t because it is laid out in the home folder that t owns.
  testing::DesktopFixture desktop{t.home.path()};
};

TEST_F(OpenCommands, OpenFileStartsTheKindsAppWithTheFileAndNamesBoth) {
  fs::path file = t.home.write("Docs/notes.txt", "x");
  // Null stands for leaving the key out, the second value for an app of blanks. Both fall back to
  // the app for this kind of file, without a question or a chooser.
  for (const Json& app : {Json(nullptr), Json("   ")}) {
    SCOPED_TRACE(app.dump());
    // Clears the record of the round before, which would otherwise satisfy the check even if
    // nothing was started this time.
    fs::remove(t.home.path() / "recorded");
    Json args = {{"path", "~/Docs/notes.txt"}};
    if (!app.is_null()) args["app"] = app;
    EXPECT_EQ(call("computer_open_file", args), (Json{{"ok", true}, {"name", "notes.txt"}, {"app", "Text Editor"}}));
    EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--edit", file.string()}));
  }
  EXPECT_TRUE(t.dialogs->shown().empty());
  EXPECT_EQ(t.dialogs->choosers_opened(), 0u);
}

TEST_F(OpenCommands, OpenFileWithAnAppPickedByTheMemberNamesTheProgram) {
  fs::path file = t.home.write("Docs/notes.txt", "x");
  t.dialogs->choose(shell::Picked(desktop.recorder()));
  // The word "other" opens the chooser instead of being looked up as an app's name. The picked
  // program gets the file alone, and the answer names it by its file name.
  EXPECT_EQ(call("computer_open_file", {{"path", "~/Docs/notes.txt"}, {"app", "other"}}),
            (Json{{"ok", true}, {"name", "notes.txt"}, {"app", "recorder"}}));
  EXPECT_EQ(t.dialogs->choosers_opened(), 1u);
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{file.string()}));

  t.dialogs->choose(std::nullopt);
  EXPECT_EQ(call("computer_open_file", {{"path", "~/Docs/notes.txt"}, {"app", "other"}}),
            refused("cancelled", "No app was chosen."));
  // Counts both calls: the chooser that gave a program and the one that was closed.
  EXPECT_EQ(t.dialogs->choosers_opened(), 2u);
}

TEST_F(OpenCommands, OpenFileRefusalsOpenNothing) {
  t.home.write("Docs/run.sh", "#!/bin/sh\n");
  t.home.write("Docs/notes.txt", "x");
  // Has the same name as the allowed file but lies outside ~/Docs, so only its folder can be the
  // cause of the refusal.
  t.home.write("Private/notes.txt", "x");
  struct Case {
    Json args;
    Json answer;
  } cases[] = {
      {{{"path", "~/Docs/run.sh"}},
       refused("guarded", "Opening this kind of file runs, installs or unpacks something on this computer, so dovrik "
                          "does not open it.")},
      {{{"path", "~/Docs/Sub"}}, refused("failed", "That is a folder, not a file.")},
      {{{"path", "~/Docs/notes.txt"}, {"app", "No Such App"}}, refused("failed", "It could not be opened.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call("computer_open_file", c.args), c.answer);
  }
  Json outside = call("computer_open_file", {{"path", "~/Private/notes.txt"}});
  EXPECT_EQ(outside["ok"], false);
  EXPECT_EQ(outside["why"], "failed");
  // One wait serves all the refusals above, since a record left by any of them would still be
  // there.
  EXPECT_TRUE(nothing_started());

  switch_off(*t.computer);
  // The switch is looked at before the app, so "other" opens no chooser here.
  EXPECT_EQ(call("computer_open_file", {{"path", "~/Docs/notes.txt"}, {"app", "other"}}), refused("failed", kSwitchOn));
  EXPECT_EQ(t.dialogs->choosers_opened(), 0u);
  EXPECT_TRUE(nothing_started());
}

TEST_F(OpenCommands, OpenAppStartsTheAppByItsNameOrSaysWhyNot) {
  EXPECT_EQ(call("computer_open_app", {{"name", "Text Editor"}}), (Json{{"ok", true}, {"name", "Text Editor"}}));
  // An app opened by itself gets its own argument and no file after it.
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--edit"}));
  // Removed so that nothing_started below speaks only for the two refused calls that follow.
  fs::remove(t.home.path() / "recorded");

  EXPECT_EQ(call("computer_open_app", {{"name", "No Such App"}}),
            refused("no_means", "No program goes by No Such App on this PC, so nothing was opened."));
  switch_off(*t.computer);
  // This command gives "off" as the why for a computer that is switched off, where
  // computer_open_file gives "failed" with the same sentence.
  EXPECT_EQ(call("computer_open_app", {{"name", "Text Editor"}}), refused("off", kSwitchOn));
  EXPECT_TRUE(nothing_started());
}

}  // namespace
}  // namespace dovrik::computer::commands
