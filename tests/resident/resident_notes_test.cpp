/*
 * Checks the small file of remembered flags and the behaviour that rests on it: starting hidden,
 * telling once that the program is still running, and offering to start at login. The first tests
 * use the text form alone. ResidentApp and StartAtLogin then work on a test app in a temporary
 * home, with fake dialogs whose answer is chosen before the call. ClosingMain runs the program
 * with its event loop, because there the question is whether closing the main window hides it or
 * ends the loop.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/host/programs.h"
#include "resident/resident.h"
#include "resident/tray_task.h"
#include "shell/host/dialogs.h"
#include "shell/host/login_item.h"
#include "shell/plugins.h"
#include "shell/window.h"
#include "support/running_program.h"
#include "support/test_app.h"

namespace dovrik::resident {
namespace {

using namespace std::chrono_literals;

// A file that does not exist reads as an empty string, which parse_notes turns into an empty
// optional.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ResidentNotes, WritesAllFourKeysInTheirOrder) {
  // Flags that were not set are written out as false, so the file has the same four keys whatever
  // the state.
  EXPECT_EQ(serialize_notes({.told_hidden = true, .icon_only = true}),
            "{\n  \"told_hidden\": true,\n  \"offered_login\": false,\n  \"start_hidden_once\": false,\n"
            "  \"icon_only\": true\n}");
}

TEST(ResidentNotes, ReadsLenientlyButNothingThatIsNotOneObjectOfBooleans) {
  struct Case {
    const char* text;
    std::optional<Notes> notes;
  };
  // A missing key counts as false and an unknown one is skipped, whatever its value. A repeated
  // key, a number where a boolean belongs, text after the object and an empty file each make the
  // whole text unreadable, so no half-read notes are used.
  const Case cases[] = {
      {R"({"told_hidden": true})", Notes{.told_hidden = true}},
      {R"({"icon_only": true, "colour": "blue"})", Notes{.icon_only = true}},
      {R"({"told_hidden": true, "told_hidden": true})", std::nullopt},
      {R"({"told_hidden": 1})", std::nullopt},
      {R"({"told_hidden": true} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_notes(c.text), c.notes) << c.text;
}

// Gives the tests an app and the path of its notes file. write_notes has to run before
// load_resident_notes to have an effect on it.
class ResidentApp : public ::testing::Test {
 protected:
  std::filesystem::path notes_file() const { return t.home.data_folder() / "resident.json"; }
  void write_notes(std::string_view text) const { t.home.write(".config/com.dovrik.desktop/resident.json", text); }
  testing::TestApp t;
};

TEST_F(ResidentApp, AOneTimeHiddenStartIsSpentAsItIsRead) {
  write_notes(R"({"start_hidden_once": true, "icon_only": true, "extra": 5})");
  // True means that this start is to be hidden. The flag is written back as false during the same
  // call, so the next start shows the window again.
  EXPECT_TRUE(load_resident_notes(*t.app));
  // The other flag is kept, while the unknown "extra" is lost in the rewrite.
  EXPECT_EQ(read_text(notes_file()),
            "{\n  \"told_hidden\": false,\n  \"offered_login\": false,\n  \"start_hidden_once\": false,\n"
            "  \"icon_only\": true\n}");
}

TEST_F(ResidentApp, AFirstStartWritesNoFile) {
  // No notes file means an ordinary, visible start. Reading alone must not create one.
  EXPECT_FALSE(load_resident_notes(*t.app));
  EXPECT_FALSE(std::filesystem::exists(notes_file()));
}

TEST_F(ResidentApp, TheFirstCloseHidesAndTellsOnceForGood) {
  load_resident_notes(*t.app);
  // The tray shows the program's icon, so the member can come back.
  ASSERT_TRUE(t.tray->build({.id = std::string(kTrayId)}));
  auto main = t.app->window("main");
  // The handler holds its own copy of the app handle, so it does not depend on the fixture's.
  main->on_event([app = *t.app](shell::Window& w, shell::WindowEvent e) { still_here_notice(app, w, e); });
  main->raise_event(shell::WindowEvent::close_requested);
  EXPECT_FALSE(main->is_visible());
  auto shown = t.dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, kStillHereTitle);
  EXPECT_EQ(shown[0].message, kStillHereMessage);
  // The flag is saved at the first close, so the notice would not come back after a restart
  // either.
  EXPECT_EQ(parse_notes(read_text(notes_file())), Notes{.told_hidden = true});
  (void)main->show();
  // The second close still hides the window, but the number of notices stays at one.
  main->raise_event(shell::WindowEvent::close_requested);
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
}

// Start at login through the program's autostart entry in the test home.
class StartAtLogin : public ResidentApp {
 protected:
  // The autostart settings hold the argument for the login entry, so they must be in the app
  // before a test turns the login start on.
  StartAtLogin() {
    t.app->manage(std::make_shared<shell::Autostart>(shell::Autostart{{"--hidden"}}));
    load_resident_notes(*t.app);
  }
  std::filesystem::path entry() const { return autostart / shell::host::kLoginEntryName; }
  // The folder where a Linux desktop looks for programs to start at login, here inside the test
  // home.
  std::filesystem::path autostart = t.home.path() / ".config" / "autostart";
};

// Runs the desktop's own checker on the entry and returns its exit code, 0 for a valid file, or -1
// when the checker could not be started. What it printed is added to the test's failure.
int validate(const std::filesystem::path& entry) {
  auto child = platform::host::spawn_child({"/usr/bin/desktop-file-validate", entry.string()}, true);
  if (!child) return -1;
  // The output is read to its end before the wait: a child that fills the pipe would otherwise
  // block, and the wait would not return.
  std::string said = child->read_all();
  int code = child->wait();
  if (code != 0) ADD_FAILURE() << said;
  return code;
}

TEST_F(StartAtLogin, TurnedOnAfterTheMemberAgreesItLaysAValidEntryThatStartsHidden) {
  // The fake dialog's answer has to be set before the call, since the call asks and returns the
  // outcome in one go.
  t.dialogs->press("Open at login");
  EXPECT_EQ(t.call("resident_set_login", {{"enabled", true}}).value, (base::Json{{"login", true}}));
  auto shown = t.dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, kLoginTitle);
  EXPECT_EQ(shown[0].confirm_label, "Open at login");
  EXPECT_EQ(shown[0].cancel_label, "Not now");
  std::string text = read_text(entry());
  // The program's path and its argument are quoted separately, so a space in the home path would
  // not split the command. The surrounding newlines make sure that this is the whole line.
  EXPECT_NE(text.find("\nExec=\"" + (t.home.path() / "bin" / "dovrik").string() + "\" \"--hidden\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(validate(entry()), 0) << text;
  EXPECT_EQ(t.call("resident_status").value, (base::Json{{"login", true}, {"shown", true}}));
  // Already on: no second question.
  EXPECT_EQ(t.call("resident_set_login", {{"enabled", true}}).value, (base::Json{{"login", true}}));
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
  // Turning the setting on through this call leaves no readable notes behind. The offer made by
  // switch_on_step is the one that records offered_login.
  EXPECT_FALSE(parse_notes(read_text(notes_file())).has_value()) << "offered_login is the switch's alone";
}

TEST_F(StartAtLogin, TurnedOffWithoutAQuestionItsEntryIsGone) {
  t.dialogs->press("Open at login");
  ASSERT_EQ(t.call("resident_set_login", {{"enabled", true}}).value["login"], true);
  EXPECT_EQ(t.call("resident_set_login", {{"enabled", false}}).value, (base::Json{{"login", false}}));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // The one dialog is from turning it on, so turning it off asked nothing.
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
}

TEST_F(StartAtLogin, NotNowLeavesItOff) {
  t.dialogs->press("Not now");
  // The answer carries the state that resulted, not the one asked for, so a page can show the
  // switch as off after a refusal.
  EXPECT_EQ(t.call("resident_set_login", {{"enabled", true}}).value, (base::Json{{"login", false}}));
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(StartAtLogin, TheSwitchOnStepAsksOnceAndNotWhenItIsOnAlready) {
  // A refusal also uses up the offer: offered_login is saved although the member said no, and the
  // second step therefore asks nothing.
  t.dialogs->press("Not now");
  switch_on_step(*t.app);
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
  EXPECT_EQ(parse_notes(read_text(notes_file())), Notes{.offered_login = true});
  switch_on_step(*t.app);
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
}

TEST_F(StartAtLogin, TheSwitchOnStepLeavesTheNotesWhenStartAtLoginIsOn) {
  // Enabled directly on the login item, which shows no dialog and writes no notes, so both checks
  // below speak for the step alone.
  ASSERT_TRUE(t.app->login_item()->enable({"--hidden"}));
  switch_on_step(*t.app);
  EXPECT_TRUE(t.dialogs->shown().empty());
  EXPECT_FALSE(std::filesystem::exists(notes_file()));
}

// The whole program: closing the main window hides it while the tray icon is there, and quits when it is not.
class ClosingMain : public ::testing::Test {
 protected:
  // Builds and starts the program, with the fake dialogs unless others are given. The tray has to
  // be set up before this call, because the icon is made during the start. A failed assertion here
  // leaves just this function, not the test that called it.
  void start(std::shared_ptr<shell::Dialogs> with = nullptr) {
    shell::Services services = testing::test_services(home, clock, with ? with : dialogs);
    services.tray = tray;
    program.emplace(std::move(services), std::vector<std::string>{"dovrik"});
    ASSERT_TRUE(program->built()) << program->build_error;
  }
  // Whether the event loop still takes work.
  bool loop_runs() {
    // The promise is shared because the posted work may run after the wait has given up. Keeping
    // it here during the wait matters too: if a stopped loop dropped the work and with it the last
    // owner, the future would become ready with an error and look like a running loop.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    program->app->post([ran] { ran->set_value(); });
    // A loop that has ended is recognised by the wait running out, so a false answer takes the
    // full 2 seconds.
    return done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  }
  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<testing::FakeDialogs> dialogs = std::make_shared<testing::FakeDialogs>();
  std::shared_ptr<testing::FakeTray> tray = std::make_shared<testing::FakeTray>();
  // Declared last so that it is destroyed first, while the home, the clock and the fakes it was
  // built with still exist.
  std::optional<testing::RunningProgram> program;
};

TEST_F(ClosingMain, WithATrayIconItHidesAndTheProgramRunsOn) {
  start();
  auto main = program->app->window("main");
  main->raise_event(shell::WindowEvent::close_requested);
  EXPECT_FALSE(main->is_visible());
  // Hiding must not end the event loop, or the tray icon would go with it.
  EXPECT_TRUE(loop_runs());
  EXPECT_EQ(dialogs->shown().size(), 1u);
}

// The notice is the desktop's information message with its one OK button, as zenity is asked for it.
TEST_F(ClosingMain, TheFirstCloseTellsInAnInformationMessageWithItsOneOkButton) {
  std::filesystem::path said = home.path() / "zenity-args";
  // Stands in for zenity with a script that writes down its arguments, one on each line. It writes
  // to a ".part" file and renames it, so once the awaited file exists it is complete.
  std::filesystem::path zenity =
      home.write("bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + said.string() + ".part'\nmv '" +
                                   said.string() + ".part' '" + said.string() + "'\n");
  // The script was written as a plain file and needs the right to be executed.
  std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
  start(std::make_shared<shell::host::HostDialogs>(shell::host::HostDialogs::Mode::zenity, zenity));
  program->app->window("main")->raise_event(shell::WindowEvent::close_requested);
  // The dialog runs as a process of its own, so the test waits up to 5 seconds for its arguments
  // to appear.
  for (int i = 0; i < 250 && !std::filesystem::exists(said); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(said), "--info\n--no-markup\n--title=" + std::string(kStillHereTitle) + "\n--text=" +
                                 std::string(kStillHereMessage) + "\n");
}

TEST_F(ClosingMain, WithoutATrayHostItQuits) {
  // The tray can take no icon, so a hidden window could not be brought back. The start records
  // this as shown being false, and the close then ends the program.
  tray->without_place();
  start();
  EXPECT_EQ(program->app->state<Resident>()->shown, false);
  program->app->window("main")->raise_event(shell::WindowEvent::close_requested);
  EXPECT_FALSE(loop_runs());
  // Quitting this way counts as a normal end, with exit code 0.
  EXPECT_EQ(program->stop(), 0);
  // The notice says that the program is still there, so it must not appear when the close quits.
  EXPECT_TRUE(dialogs->shown().empty());
}

// An icon that no tray host shows yet (none has started) is no way back either: the close quits.
TEST_F(ClosingMain, WhileNoTrayHostShowsTheIconItQuits) {
  tray->without_host();
  start();
  // The icon was made, in contrast to the test above, so having an icon is not enough to hide the
  // window: a host must also be showing it.
  EXPECT_TRUE(program->app->tray().has_icon(kTrayId));
  program->app->window("main")->raise_event(shell::WindowEvent::close_requested);
  EXPECT_FALSE(loop_runs());
  EXPECT_EQ(program->stop(), 0);
  EXPECT_TRUE(dialogs->shown().empty());
}

}  // namespace
}  // namespace dovrik::resident
