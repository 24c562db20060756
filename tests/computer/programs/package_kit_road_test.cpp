// The program acts end to end on this machine's package system: a package the test builds and installs is listed,
// and removed through a PackageKit of the test's own once the member signed it off.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "computer/executor/poll_loop.h"
#include "computer/settings_changes.h"
#include "platform/host/package_system.h"
#include "platform/host/programs.h"
#include "startup/services.h"
#include "support/act_through_server.h"
#include "support/facility.h"
#include "support/fake_server.h"
#include "support/private_package_kit.h"
#include "support/temp_home.h"

namespace dovrik::computer::programs {
namespace {

using testing::act_of;
using testing::signoff_of;

// Runs one package through its whole life: listed, held, signed off, removed and no longer found.
// It changes the packages of the machine it runs on, so it needs a place where the probe can be
// installed.
TEST(PackageKitRoad, ListsTheInstalledPackageAndRemovesItAfterTheSignOff) {
  testing::ProbePackage probe;
  // An empty text means that the probe is in place; otherwise it tells why the test cannot run
  // here.
  if (!probe.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(probe.why_not());
  testing::PrivatePackageKit package_kit(true);
  if (!package_kit.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(package_kit.why_not());

  testing::TempHome home;
  auto entries = std::make_shared<platform::host::DesktopEntries>(
      platform::host::XdgDirs{{"/usr/local/share", "/usr/share"}, {"/etc/xdg"}, {}, "/usr/local/bin:/usr/bin:/bin"});
  // The private bus address sends the removal to the test's own service. The slot has to be filled
  // before open_computer is given the platform.
  home.platform.packages = std::make_shared<platform::host::HostPackageSystem>(
      entries, std::make_shared<platform::host::SpawnPrograms>(),
      platform::host::HostPackageSystem::Options{.system_bus = package_kit.address()});
  base::FakeClock clock;
  auto computer = open_computer(home.platform, clock);
  base::Runtime runtime{clock};
  testing::FakeServer server;
  testing::ActSender sender{server};
  switch_on(*computer, home.path().string());
  set_pairing(*computer, "tok-1", server.base(), "user-1");
  // Takes the signal left by the switch-on and the pairing, so that the loop does not start with a
  // change already pending.
  computer->settings_changed().try_take();
  executor::spawn_poll_acts(runtime, computer, "0.14.41",
                            std::make_shared<Services>(startup::make_services(*computer)));
  auto perform = [&](const std::string& name, const Json& arguments, std::optional<Json> signoff = std::nullopt) {
    // The package system may load its cache first on a loaded machine.
    return sender.perform(act_of(name, arguments, std::move(signoff)), std::chrono::seconds(120));
  };

  Json all = perform("ProgramRead", Json::object());
  const Json& programs = all["programs"];
  // The machine's other programs are unknown, so the count is compared with the length of the list
  // and not with a fixed number.
  EXPECT_EQ(all["receipt"], fmt::format("{} programs installed.", programs.size()));
  EXPECT_NE(std::find(programs.begin(), programs.end(),
                      Json{{"program", probe.app()}, {"version", "1.2.3-4"}, {"developer", "Probe Makers"}}),
            programs.end());
  // Compares neighbours in lower case, as the list is sorted without regard to case; equal names
  // may stand side by side.
  for (std::size_t i = 1; i < programs.size(); ++i)
    EXPECT_LE(base::lower_full(programs[i - 1]["program"].get<std::string>()),
              base::lower_full(programs[i]["program"].get<std::string>()));
  EXPECT_EQ(perform("ProgramRead", {{"program", probe.app()}})["receipt"],
            probe.app() + " 1.2.3-4 is installed at /usr/bin.");

  // Without a sign-off the act stops and changes nothing. Its answer is kept because the sign-off
  // below is built from it.
  Json held = perform("ProgramRemove", {{"program", probe.app()}});
  EXPECT_EQ(held["error"], "held");
  EXPECT_TRUE(probe.installed());
  Json removed = perform("ProgramRemove", {{"program", probe.app()}}, signoff_of(held, "probe-1"));
  EXPECT_EQ(removed["success"], true) << removed.dump();
  EXPECT_EQ(removed["receipt"], probe.app() +
                                    "'s own uninstaller is open in front of them; every press there, and any "
                                    "administrator's yes, is theirs. Say so in a line.");
  // Asks the machine itself, since the receipt speaks of an open uninstaller and does not prove
  // that the package is gone.
  EXPECT_FALSE(probe.installed());
  EXPECT_EQ(perform("ProgramRead", {{"program", probe.app()}})["receipt"], probe.app() + " is not installed here.");
}

}  // namespace
}  // namespace dovrik::computer::programs
