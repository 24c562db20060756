// The program acts from the poll answer to the posted answer, over a registry filled with the system's own
// kinds of entries, and a launcher that records what it starts.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/executor/poll_loop.h"
#include "computer/programs/installed_programs.h"
#include "computer/settings_changes.h"
#include "support/act_through_server.h"
#include "support/fake_launcher.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::programs {
namespace {

// Called as a member initialiser, so the launcher is in home.platform before computer is opened
// from it; the caller gets the same launcher to read from.
std::shared_ptr<testing::FakeLauncher> lay_launcher(testing::TempHome& home) {
  auto launcher = std::make_shared<testing::FakeLauncher>();
  home.platform.installers = launcher;
  return launcher;
}

using testing::act_of;
using testing::signoff_of;

// Nine entries, of which four count as programs. Notepad++ stands under both roots in different
// case, and the member's own entry wins, 8.6.2 over 7.0. Left out are the one whose
// SystemComponent is the number 1, the one with a ParentKeyName, the one named by spaces alone and
// the one without an uninstaller. Dovrik Desktop stays, since its SystemComponent is text and not
// a number. The escape that closes its uninstaller is read by the JSON parser and leaves a null
// character at the value's end.
constexpr const char* kRegistry = R"({
  "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Notepad++": {
    "DisplayName": "Notepad++ ", "DisplayVersion": "8.6.2", "Publisher": "Notepad++ Team",
    "InstallLocation": "C:\\Program Files\\Notepad++",
    "UninstallString": "\"C:\\Program Files\\Notepad++\\uninstall.exe\""},
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Notepad++": {
    "DisplayName": "NOTEPAD++", "DisplayVersion": "7.0", "UninstallString": "C:\\old\\uninstall.exe"},
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{23170F69-40C1-2702-2301-000001000000}": {
    "DisplayName": "7-Zip 23.01", "DisplayVersion": "23.01", "Publisher": "Igor Pavlov", "SystemComponent": 0,
    "UninstallString": "MsiExec.exe /X{23170F69-40C1-2702-2301-000001000000}"},
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hidden": {
    "DisplayName": "Hidden Runtime", "SystemComponent": 1, "UninstallString": "x.exe"},
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Update": {
    "DisplayName": "Update for 7-Zip", "ParentKeyName": "7-Zip", "UninstallString": "x.exe"},
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Blank": {
    "DisplayName": "   ", "UninstallString": "x.exe"},
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoUninstaller": {
    "DisplayName": "Leftover"},
  "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\dovrik": {
    "DisplayName": "Dovrik Desktop", "DisplayVersion": "0.14.41", "SystemComponent": "1",
    "UninstallString": {"expand": "%LOCALAPPDATA%\\dovrik\\uninstall.exe\u0000"}},
  "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Beta": {
    "DisplayName": "beta", "UninstallString": "beta.exe"}
})";

// Each act goes the whole way round: the sender hands it out through the fake server, the poll
// loop performs it, and the posted answer comes back to the test.
class ProgramRoad : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::shared_ptr<testing::FakeLauncher> launcher = lay_launcher(home);
  base::FakeClock clock;
  std::shared_ptr<Computer> computer = open_computer(home.platform, clock);
  base::Runtime runtime{clock};
  testing::FakeServer server;
  testing::ActSender sender{server};

  void SetUp() override {
    home.write(".config/com.dovrik.desktop/registry.json", kRegistry);
    switch_on(*computer, home.path().string());
    set_pairing(*computer, "tok-1", server.base(), "user-1");
    // Takes the notice that the settings changes above may have left, so the poll loop does not
    // start with one waiting.
    computer->settings_changed().try_take();
    executor::spawn_poll_acts(runtime, computer, "0.14.41", std::make_shared<Services>(startup::make_services(*computer)));
  }

  // Hands out the act of `name`, with the member's sign-off beside its arguments when given.
  Json perform(const std::string& name, const Json& arguments, std::optional<Json> signoff = std::nullopt) {
    return sender.perform(act_of(name, arguments, std::move(signoff)));
  }
};

TEST_F(ProgramRoad, ReadListsEachProgramOnceTheMembersFirst) {
  Json all = perform("ProgramRead", Json::object());
  EXPECT_EQ(all["receipt"], "4 programs installed.");
  EXPECT_EQ(all["record"], (Json{{"act", "looked"}, {"subject", "the programs on this computer"}, {"changed", false}}));
  // Sorted without regard to case, so beta comes before Dovrik Desktop; plain byte order would put
  // it last. The space after Notepad++ is trimmed, and a missing version or publisher becomes an
  // empty string.
  EXPECT_EQ(all["programs"], Json::parse(R"([
    {"program":"7-Zip 23.01","version":"23.01","developer":"Igor Pavlov"},
    {"program":"beta","version":"","developer":""},
    {"program":"Dovrik Desktop","version":"0.14.41","developer":""},
    {"program":"Notepad++","version":"8.6.2","developer":"Notepad++ Team"}])"));
  EXPECT_EQ(all["computer"], (Json{{"arch", "x64"}}));

  Json one = perform("ProgramRead", {{"program", " NOTEPAD++ "}});
  EXPECT_EQ(one["receipt"], "Notepad++ 8.6.2 is installed at C:\\Program Files\\Notepad++.");
  EXPECT_EQ(one["where"], "C:\\Program Files\\Notepad++");
  EXPECT_EQ(one["form"], "installed program");
  // Part of a name is enough when it fits one program. The receipt joins name and version, and
  // this name already ends with its version, hence 23.01 twice. Without an InstallLocation,
  // Windows' list stands for the place.
  Json part = perform("ProgramRead", {{"program", "zip"}});
  EXPECT_EQ(part["receipt"], "7-Zip 23.01 23.01 is installed at Windows' list of programs.");
  // The letter e occurs in beta, Dovrik Desktop and Notepad++; a part that fits several programs
  // picks none of them.
  Json unclear = perform("ProgramRead", {{"program", "e"}});
  EXPECT_EQ(unclear["receipt"], "e is not installed here.");
  EXPECT_EQ(unclear["installed"], false);
  // A program that is not text is treated as not given, so the whole list comes back.
  EXPECT_EQ(perform("ProgramRead", {{"program", 7}})["receipt"], "4 programs installed.");
}

TEST_F(ProgramRoad, RemovalIsHeldThenStartsTheUninstallerOnce) {
  Json held = perform("ProgramRemove", {{"program", "notepad++"}});
  EXPECT_EQ(held["error"], "held");
  EXPECT_EQ(held["receipt"], "Remove Notepad++ waits for the member's approval; nothing was changed.");
  EXPECT_EQ(held["record"], (Json{{"act", "remove"}, {"subject", "Notepad++"}, {"changed", false}, {"reason", "held"}}));
  EXPECT_EQ(held["held"]["drawing"],
            R"({"class":["removes"],"developer":"Notepad++ Team","form":"installed program",)"
            R"("press":{"kind":"program","label":"Remove Notepad++"},"program":"Notepad++","site":"Notepad++",)"
            R"("stays":"its own uninstaller decides what of its settings and data stays","version":"8.6.2",)"
            R"("where":"C:\\Program Files\\Notepad++"})");
  // The name, a bar and the uninstall command with its quotes are digested together, so a changed
  // command gives another doc.
  EXPECT_EQ(held["held"]["doc"],
            "0:" + base::sha256_hex("Notepad++|\"C:\\Program Files\\Notepad++\\uninstall.exe\"").substr(0, 40));
  EXPECT_TRUE(launcher->started().empty());

  // A sign-off placed among the arguments counts for nothing and the act is held again; it has to
  // stand beside them.
  Json inside = {{"program", "notepad++"}, {"signoff", signoff_of(held, "p-0")}};
  EXPECT_EQ(perform("ProgramRemove", inside)["error"], "held");

  Json opened = perform("ProgramRemove", {{"program", "notepad++"}}, signoff_of(held, "p-1"));
  EXPECT_EQ(opened["success"], true);
  EXPECT_EQ(opened["receipt"],
            "Notepad++'s own uninstaller is open in front of them; every press there, and any administrator's yes, is "
            "theirs. Say so in a line.");
  EXPECT_EQ(opened["record"], (Json{{"act", "opened"}, {"subject", "Notepad++"}, {"changed", true}}));
  EXPECT_EQ(opened["program"], "Notepad++");
  ASSERT_EQ(launcher->started().size(), 1u);
  EXPECT_EQ(launcher->started()[0], std::vector<std::string>{"C:\\Program Files\\Notepad++\\uninstall.exe"});

  // The launcher only recorded the start, so the program is still listed; it is the spent sign-off
  // that holds the act and keeps the count at one.
  EXPECT_EQ(perform("ProgramRemove", {{"program", "notepad++"}}, signoff_of(held, "p-1"))["error"], "held");
  EXPECT_EQ(launcher->started().size(), 1u);
}

TEST_F(ProgramRoad, RemovalRefusals) {
  Json nothing = perform("ProgramRemove", Json::object());
  // With no program given the name is empty, which is why the sentence opens with a space.
  EXPECT_EQ(nothing["receipt"], " is not installed here, so nothing was removed.");
  EXPECT_EQ(nothing["installed"], false);

  // The word desktop fits Dovrik Desktop alone, so the refusal also covers dovrik when it is named
  // by a part.
  Json own = perform("ProgramRemove", {{"program", "desktop"}});
  EXPECT_EQ(own["receipt"], "dovrik is removed by its member alone, from Windows' Settings.");
  EXPECT_EQ(own["record"]["reason"], "never");

  Json held = perform("ProgramRemove", {{"program", "7-zip"}});
  // Set after the act was held, so it is the start itself that fails. The launcher still records
  // the attempt, hence a count of one below.
  launcher->fail_with("this computer runs no Windows installers");
  Json failed = perform("ProgramRemove", {{"program", "7-zip"}}, signoff_of(held, "z-1"));
  EXPECT_EQ(failed["receipt"],
            "7-Zip 23.01's uninstaller would not start (this computer runs no Windows installers); it is removed from "
            "Windows' Settings \u2192 Apps. Say so in a line.");
  ASSERT_EQ(launcher->started().size(), 1u);
  EXPECT_EQ(launcher->started()[0], (std::vector<std::string>{"MsiExec.exe", "/X{23170F69-40C1-2702-2301-000001000000}"}));
}

TEST(CommandLines, SplitAsTheSystemSplitsThem) {
  struct Case {
    std::string line;
    std::vector<std::string> pieces;
  };
  // Backslashes are special only before a quote: two make one backslash and leave the quote its
  // role, so the third line gives x\y, while a single one makes the quote a plain character, as in
  // a"b. The four after c stay four. Inside quotes a doubled quote stands for one, and runs of
  // spaces and tabs make no empty pieces.
  for (const Case& c : std::vector<Case>{
           {"MsiExec.exe /X{AC76BA86}", {"MsiExec.exe", "/X{AC76BA86}"}},
           {R"("C:\Program Files\App\unins000.exe" /SILENT)", {R"(C:\Program Files\App\unins000.exe)", "/SILENT"}},
           {R"(C:\a\b.exe "two words" x\\"y" a\"b c\\\\)", {R"(C:\a\b.exe)", "two words", R"(x\y)", R"(a"b)", R"(c\\\\)"}},
           {R"(p.exe "say ""hi""")", {"p.exe", R"(say "hi")"}},
           {"p.exe\t  a  ", {"p.exe", "a"}},
       })
    EXPECT_EQ(split_command_line(c.line), c.pieces) << c.line;
}

}  // namespace
}  // namespace dovrik::computer::programs
