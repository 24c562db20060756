// The program acts over a package system that lists the desktop's applications and removes a package once the
// member allows it.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/executor/poll_loop.h"
#include "computer/programs/installed_programs.h"
#include "computer/settings_changes.h"
#include "startup/services.h"
#include "support/act_through_server.h"
#include "support/fake_launcher.h"
#include "support/fake_packages.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace dovrik::computer::programs {
namespace {

using testing::act_of;
using testing::signoff_of;

// Each row has a task: the second has blanks around its name and neither developer nor place, the
// third repeats the first in capitals, the fourth is the program itself, and the last begins with
// a small letter to test the sorting.
std::vector<platform::PackagedApp> desktop_apps() {
  return {
      {"Chromium", "156.0.8078.149-1", "Debian Chromium Team", "/usr/lib/chromium", "chromium.desktop", "chromium"},
      {" Text Editor ", "43.2-1", "", "", "org.gnome.TextEditor.desktop", "gnome-text-editor"},
      {"CHROMIUM", "1.0", "Someone", "/opt/other", "other-chromium.desktop", "other-chromium"},
      {"Dovrik Desktop", "0.14.41", "dovrik", "/usr/lib/dovrik", "dovrik.desktop", "dovrik"},
      {"archiver", "2.0", "Archive Folk", "/usr/bin", "archiver.desktop", "archiver"},
  };
}

// The order of the members matters: packages is made from home, runtime from clock and sender from
// server, so each of these must be declared after what it uses.
class PackagePrograms : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::shared_ptr<testing::FakePackageSystem> packages = lay(home);
  std::shared_ptr<testing::FakeLauncher> launcher = std::make_shared<testing::FakeLauncher>();
  base::FakeClock clock;
  std::shared_ptr<Computer> computer;
  base::Runtime runtime{clock};
  testing::FakeServer server;
  testing::ActSender sender{server};

  // Static because it runs while the members are still being initialised. It puts the fake in the
  // platform and returns it, so the test and the computer share one object.
  static std::shared_ptr<testing::FakePackageSystem> lay(testing::TempHome& home) {
    auto made = std::make_shared<testing::FakePackageSystem>(desktop_apps());
    home.platform.packages = made;
    return made;
  }

  void SetUp() override {
    // Set so that a test can see whether an uninstaller was started as a program; removing a
    // package must not do that.
    home.platform.installers = launcher;
    // The registry's uninstall keys still hold a program: the package system's list is the one read.
    home.write(".config/com.dovrik.desktop/registry.json", R"({
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Old": {
        "DisplayName": "Old Tool", "UninstallString": "old.exe"}})");
    // Opened once the platform and the registry file are ready, since both belong to what the
    // computer starts from.
    computer = open_computer(home.platform, clock);
    switch_on(*computer, home.path().string());
    set_pairing(*computer, "tok-1", server.base(), "user-1");
    // Clears the signal raised by the two calls above before the loop begins to watch for changes.
    computer->settings_changed().try_take();
    executor::spawn_poll_acts(runtime, computer, "0.14.41",
                              std::make_shared<Services>(startup::make_services(*computer)));
  }

  Json perform(const std::string& name, const Json& arguments, std::optional<Json> signoff = std::nullopt) {
    return sender.perform(act_of(name, arguments, std::move(signoff)));
  }
};

// Five rows give four programs: CHROMIUM equals Chromium without regard to case, and the first one
// is kept. Names lose their outer blanks, and archiver comes before Chromium because the sorting
// ignores case too.
TEST_F(PackagePrograms, ReadListsEachApplicationOnceByName) {
  Json all = perform("ProgramRead", Json::object());
  EXPECT_EQ(all["receipt"], "4 programs installed.");
  EXPECT_EQ(all["record"], (Json{{"act", "looked"}, {"subject", "the programs on this computer"}, {"changed", false}}));
  EXPECT_EQ(all["programs"], Json::parse(R"([
    {"program":"archiver","version":"2.0","developer":"Archive Folk"},
    {"program":"Chromium","version":"156.0.8078.149-1","developer":"Debian Chromium Team"},
    {"program":"Dovrik Desktop","version":"0.14.41","developer":"dovrik"},
    {"program":"Text Editor","version":"43.2-1","developer":""}])"));
  EXPECT_EQ(all["computer"], (Json{{"arch", "x64"}}));

  Json one = perform("ProgramRead", {{"program", "chromium"}});
  EXPECT_EQ(one["receipt"], "Chromium 156.0.8078.149-1 is installed at /usr/lib/chromium.");
  EXPECT_EQ(one["developer"], "Debian Chromium Team");
  EXPECT_EQ(one["form"], "installed program");
  // Part of a name is enough to find a program. This one has no place of its own, so the receipt
  // falls back on fixed words.
  EXPECT_EQ(perform("ProgramRead", {{"program", "editor"}})["receipt"],
            "Text Editor 43.2-1 is installed at Windows' list of programs.");
  // The registry entry laid in SetUp is not found, which shows that the package system's list is
  // the one in use.
  EXPECT_EQ(perform("ProgramRead", {{"program", "Old Tool"}})["receipt"], "Old Tool is not installed here.");
}

TEST_F(PackagePrograms, RemovalTakesThePackageAwayOnceSignedOff) {
  Json held = perform("ProgramRemove", {{"program", "chromium"}});
  EXPECT_EQ(held["error"], "held");
  EXPECT_EQ(held["receipt"], "Remove Chromium waits for the member's approval; nothing was changed.");
  // The hold is tied to the desktop entry and the package, not to the name shown. The digest of
  // "chromium.desktop|chromium" is cut to 40 hex digits, and the other Chromium would give a
  // different one.
  EXPECT_EQ(held["held"]["doc"], "0:" + base::sha256_hex("chromium.desktop|chromium").substr(0, 40));
  // The drawing is JSON kept as text, so the place is searched for as a piece of that text.
  EXPECT_NE(held["held"]["drawing"].get<std::string>().find(R"("where":"/usr/lib/chromium")"), std::string::npos);
  EXPECT_TRUE(packages->removed().empty());

  Json removed = perform("ProgramRemove", {{"program", "chromium"}}, signoff_of(held, "r-1"));
  EXPECT_EQ(removed["success"], true);
  EXPECT_EQ(removed["receipt"],
            "Chromium's own uninstaller is open in front of them; every press there, and any administrator's yes, is "
            "theirs. Say so in a line.");
  EXPECT_EQ(removed["record"], (Json{{"act", "opened"}, {"subject", "Chromium"}, {"changed", true}}));
  EXPECT_EQ(packages->removed(), std::vector<std::string>{"chromium"});
  // The removal went through the package system, and no uninstaller was launched.
  EXPECT_TRUE(launcher->started().empty());

  // The same sign-off does not carry a second removal. The name now leads to the other package,
  // which the member has not approved, so the act is held again and the count stays at one.
  EXPECT_EQ(perform("ProgramRemove", {{"program", "chromium"}}, signoff_of(held, "r-1"))["error"], "held");
  EXPECT_EQ(packages->removed().size(), 1u);
  // The other package of the same name shows now.
  EXPECT_EQ(perform("ProgramRead", {{"program", "chromium"}})["receipt"], "CHROMIUM 1.0 is installed at /opt/other.");
}

TEST_F(PackagePrograms, RemovalThePackageSystemDoesNotDoIsRefused) {
  // The program refuses to remove itself before any approval is asked for.
  Json own = perform("ProgramRemove", {{"program", "dovrik"}});
  EXPECT_EQ(own["receipt"], "dovrik is removed by its member alone, from Windows' Settings.");

  // Held first and made to fail afterwards, so that the failure meets the signed-off attempt and
  // not the asking.
  Json held = perform("ProgramRemove", {{"program", "archiver"}});
  packages->fail_with("the package system's service is not on this computer");
  Json refused = perform("ProgramRemove", {{"program", "archiver"}}, signoff_of(held, "a-1"));
  EXPECT_EQ(refused["success"], false);
  // The package system's own words stand in the brackets, so the member learns the cause along
  // with the other way to remove it.
  EXPECT_EQ(refused["receipt"],
            "archiver's uninstaller would not start (the package system's service is not on this computer); it is "
            "removed from Windows' Settings \u2192 Apps. Say so in a line.");
  EXPECT_EQ(refused["record"]["reason"], "never");
  // The fake notes a removal even when it fails, so this shows that the attempt was made, once.
  EXPECT_EQ(packages->removed(), std::vector<std::string>{"archiver"});
}

// An empty list is a plain answer with a count of zero and an empty array, not a refusal. The
// functions are called directly, without a computer or a loop.
TEST(PackageProgramsList, NoApplicationsListsNone) {
  testing::FakePackageSystem none;
  EXPECT_TRUE(list_installed_programs(none).empty());
  Json answer = read_programs_pc(list_installed_programs(none), Json::object());
  EXPECT_EQ(answer["receipt"], "0 programs installed.");
  EXPECT_EQ(answer["programs"], Json::array());
}

}  // namespace
}  // namespace dovrik::computer::programs
