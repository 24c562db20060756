#include "computer/road/app_guards.h"

#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/frame/paused_gate.h"
#include "computer/questions.h"
#include "support/temp_home.h"

namespace dovrik::computer::road {
namespace {

namespace fs = std::filesystem;

struct Said {
  std::optional<std::string> reason;
  std::string sentence;
};

std::optional<Said> refusal_of(const std::optional<Refusal>& refusal) {
  if (!refusal) return std::nullopt;
  return Said{refusal->reason, refusal->sentence};
}

TEST(AppRefusal, RefusesNeverAppsShellsCodeAndKeptOutApps) {
  const std::string code = platform::kDeveloperToolsCategory;
  struct Case {
    std::vector<std::string> names;
    std::string category;
    std::vector<std::string> never_apps;
    std::optional<std::string> reason;  // none: allowed
    std::string sentence;
  } cases[] = {
      {{"Windows Terminal"}, "", {}, "never", "Windows Terminal is never available to the agent."},
      {{"Editor", "terminal-x"}, "", {}, "never", "Editor is never available to the agent."},
      {{"ruby3.3.exe"}, "", {}, "never", "ruby3.3.exe is never available to the agent."},
      {{"Windows PowerShell"}, "", {}, "never", "Windows PowerShell is never available to the agent."},
      {{"Setup Installer"}, "", {}, "never", "Setup Installer is never available to the agent."},
      {{"REGEDIT"}, "", {}, "never", "REGEDIT is never available to the agent."},
      {{"Code Studio"}, code, {}, "never",
       "Code Studio runs code, and is never available to the agent: code is run by a coding agent its member runs."},
      {{"notepad"}, "", {" Notepad\t"}, "not_granted", "They keep dovrik out of notepad. Nothing was done there."},
      {{"Notepad++"}, "", {"Notepad"}, {}, ""},
      {{"Notepad"}, "", {}, {}, ""},
      {{"Notepad"}, "", {"", "  "}, {}, ""},
      {{"dovrik"}, "", {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto got = refusal_of(app_refusal(c.names, c.category, c.never_apps, c.names[0], 0));
    if (!c.reason) {
      EXPECT_FALSE(got.has_value()) << c.names[0] << ": " << got->sentence;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.names[0];
    EXPECT_EQ(got->reason, c.reason) << c.names[0];
    EXPECT_EQ(got->sentence, c.sentence) << c.names[0];
  }
}

TEST(AppRefusal, ThisProgramIsBusyWhileOneOfItsQuestionsIsOpen) {
  std::atomic<std::size_t> open{0};
  EXPECT_FALSE(app_refusal({"dovrik"}, "", {}, "dovrik", open.load()).has_value());
  {
    OpenQuestion question(&open);
    auto got = refusal_of(app_refusal({"Notes", "Dovrik Desktop"}, "", {}, "Notes", open.load()));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->reason, "busy");
    EXPECT_EQ(got->sentence,
              "dovrik is asking them something itself, and that is theirs to answer. Nothing was done there.");
    EXPECT_FALSE(app_refusal({"Notepad"}, "", {}, "Notepad", open.load()).has_value());
  }
  EXPECT_FALSE(app_refusal({"dovrik"}, "", {}, "dovrik", open.load()).has_value());
}

TEST(IsShellOrInterpreter, WholeNamesAfterTheVersionIsCut) {
  for (std::string_view name : {"ruby3.3.exe", "Node18", "php8.2", "PWSH.EXE", " bash ", "python3.12", "cmd",
                                "git-bash", "wt.exe", "py.EXE"})
    EXPECT_TRUE(is_shell_or_interpreter(name)) << name;
  for (std::string_view name : {"rubymine", "nodepad", "Notepad", "", ".exe", "bashful", "exe", "shell"})
    EXPECT_FALSE(is_shell_or_interpreter(name)) << name;
}

TEST(FindAppByName, DisplayNameBeforeFurtherNames) {
  std::vector<RunningApp> apps{
      {.name = "Editor", .names = {"mail"}, .pid = 1},
      {.name = "Mail", .names = {}, .pid = 2},
      {.name = "Viewer", .names = {"pics"}, .pid = 3},
  };
  EXPECT_EQ(find_app_by_name(apps, " MAIL ")->pid, 2u);
  EXPECT_EQ(find_app_by_name(apps, "Pics")->pid, 3u);
  EXPECT_FALSE(find_app_by_name(apps, "").has_value());
  EXPECT_FALSE(find_app_by_name(apps, "Mai").has_value());
  EXPECT_FALSE(find_app_by_name({}, "Mail").has_value());
}

class Apps : public ::testing::Test {
 protected:
  Apps() : computer(home.settings_file(), Config{}, home.platform, clock) {
    computer.change_settings([](Config& c) {
      c.enabled = true;
      c.never_apps = {"Mail"};
    });
    home.apps->set({
        {.name = "Notepad", .names = {"notepad.exe"}, .pid = 10},
        {.name = "Mail", .names = {"hxmail"}, .pid = 11},
        {.name = "Builder", .category = platform::kDeveloperToolsCategory, .pid = 12},
        {.name = "ApplicationFrameHost", .pid = 13},
        {.name = "Paint", .pid = 14, .front = true},
    });
  }

  testing::TempHome home;
  base::FakeClock clock;
  Computer computer;
  frame::FrameRegistry registry{clock};
};

TEST_F(Apps, ResolveNamedAppFindsOrRefuses) {
  auto notepad = resolve_named_app(computer, " notepad.exe ");
  ASSERT_TRUE(notepad.has_value());
  ASSERT_TRUE(notepad->has_value());
  EXPECT_EQ((*notepad)->pid, 10u);

  auto missing = resolve_named_app(computer, " Calculator ");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(app_target(*missing, " Calculator "), (AppTarget{"Calculator", "Calculator", 0}));
  EXPECT_EQ(app_target(*notepad, "notepad.exe"), (AppTarget{"Notepad", "", 10}));

  struct Case {
    std::string name;
    std::optional<std::string> reason;
    std::string sentence;
  } cases[] = {
      {"  ", {}, "Name the app."},
      {"Builder", "never",
       "Builder runs code, and is never available to the agent: code is run by a coding agent its member runs."},
      // Found by a further name, the app is kept out by the name it shows.
      {"hxmail", "not_granted", "They keep dovrik out of Mail. Nothing was done there."},
      {"powershell", "never", "powershell is never available to the agent."},
  };
  for (const auto& c : cases) {
    auto r = resolve_named_app(computer, c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    const Refusal& split = r.error();
    EXPECT_EQ(split.reason, c.reason) << c.name;
    EXPECT_EQ(split.sentence, c.sentence) << c.name;
  }
  EXPECT_FALSE(resolve_named_app(computer, "ApplicationFrameHost")->has_value());
}

TEST_F(Apps, CheckAppAllowedOnTheNameAlone) {
  EXPECT_EQ(check_app_allowed(computer, " "), "Name the app.");
  EXPECT_EQ(check_app_allowed(computer, "Notepad"), std::nullopt);
  EXPECT_EQ(check_app_allowed(computer, " mail ")->sentence,
            "They keep dovrik out of  mail . Nothing was done there.");
  EXPECT_EQ(check_app_allowed(computer, "Command Prompt")->reason, "never");
}

TEST_F(Apps, ActWithoutANonceIsNeverHeld) {
  RunningApp paint{.name = "Paint", .pid = 14};
  registry.pause_process(14);
  for (const base::Json& act : {base::Json::object(), base::Json{{"nonce", ""}}, base::Json{{"nonce", 5}}}) {
    auto gate = paused_answer(registry, act, paint);
    ASSERT_TRUE(gate.has_value());
    EXPECT_FALSE(gate->has_value());
  }
  EXPECT_EQ(registry.session_count(), 0u);
}

TEST_F(Apps, ClaimIsHeldForTheActAndLetGoAfter) {
  // Not in front: an app the member brought forward themselves would start the turn paused.
  RunningApp paint{.name = "Paint", .pid = 14};
  auto& frames = registry;
  {
    auto gate = paused_answer(registry, base::Json{{"nonce", "n-1"}, {"by", "Ada"}}, paint);
    ASSERT_TRUE(gate.has_value());
    ASSERT_TRUE(gate->has_value());
    EXPECT_TRUE((*gate)->held());
    EXPECT_EQ(frames.frames_to_draw(), (std::vector<frame::FrameView>{{"n-1", "Ada", 14, false}}));
    frames.keep_working_sessions(std::vector<std::string>{});  // the turn ended while the act works
    EXPECT_EQ(frames.session_count(), 1u);
  }
  EXPECT_EQ(frames.session_count(), 0u);
}

TEST_F(Apps, PausedAppHoldsTheActUntilContinueOrTheWaitEnds) {
  RunningApp paint{.name = "Paint", .pid = 14, .front = true};
  auto& frames = registry;
  frames.pause_process(14);

  auto waited = std::async(std::launch::async,
                           [&] { return paused_answer(registry, base::Json{{"nonce", "n-2"}}, paint); });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(std::chrono::seconds(24));
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  auto gate = waited.get();
  ASSERT_FALSE(gate.has_value());
  const Refusal& split = gate.error();
  EXPECT_EQ(split.reason, "paused");
  EXPECT_EQ(split.sentence,
            "Nothing was done: they are working in Paint themselves, so work there is paused until they press "
            "Continue on it. Tell them that in one line; do not try another way.");
  EXPECT_EQ(frames.working_processes(), std::vector<std::uint32_t>{14});  // the member still holds Paint

  auto continued = std::async(std::launch::async,
                              [&] { return paused_answer(registry, base::Json{{"nonce", "n-3"}}, paint); });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(std::chrono::seconds(10));
  frames.continue_process(14);
  auto claim = continued.get();
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(claim->has_value());
  EXPECT_TRUE((*claim)->held());
}

TEST_F(Apps, NoAppHoldsAFileOnThisComputer) {
  base::Json act{{"nonce", "n"}, {"arguments", {{"path", "~/Documents/a.key"}}}};
  EXPECT_FALSE(app_with_file_open(computer, "~/Documents/a.key").has_value());
  auto gate = paused_for_path(computer, registry, act);
  ASSERT_TRUE(gate.has_value());
  EXPECT_FALSE(gate->has_value());
}

TEST_F(Apps, ProgramPathsAndNames) {
  auto program = home.write("Programs/Tool Box/ToolBox.exe", "MZ");
  EXPECT_EQ(installed_app_names(computer, "Tool Box", home.path() / "Programs" / "Tool Box" / "." / "ToolBox.exe", "tb"),
            (std::vector<std::string>{"Tool Box", "tb", "ToolBox"}));
  EXPECT_EQ(long_program_path(computer, home.path() / "Programs" / "Tool Box" / ".." / "Tool Box" / "ToolBox.exe",
                              "Tool Box"),
            program);
  fs::path missing = home.path() / "Programs" / "Gone.exe";
  EXPECT_EQ(long_program_path(computer, missing, "Gone"), missing);
  auto shortname = long_program_path(computer, home.path() / "PROGRA~1" / "TOOLBO~1.EXE", "Tool Box");
  ASSERT_FALSE(shortname.has_value());
  EXPECT_EQ(shortname.error(),
            "Tool Box is found on this computer only by a short name that could not be read as its own, so nothing "
            "was opened.");
}

}  // namespace
}  // namespace dovrik::computer::road
