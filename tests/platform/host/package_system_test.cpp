// The applications this machine's package system installed: read from dpkg, from a PackageKit of the test's own,
// and from neither; a package the test builds and installs stands for one the member has.
#include "platform/host/package_system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/host/programs.h"
#include "support/facility.h"
#include "support/private_package_kit.h"

namespace dovrik::platform::host {
namespace {

// No socket exists at this path, so connecting fails whether or not the machine has a system bus
// of its own.
constexpr const char* kNoBus = "unix:path=/nonexistent/dovrik-test-bus";

std::shared_ptr<DesktopEntries> system_entries() {
  return std::make_shared<DesktopEntries>(
      XdgDirs{{"/usr/local/share", "/usr/share"}, {"/etc/xdg"}, {}, "/usr/local/bin:/usr/bin:/bin"});
}

// Each test names only the options it changes; the others keep their defaults, such as the
// `dpkg-query` to run.
HostPackageSystem package_system(HostPackageSystem::Options options) {
  return HostPackageSystem(system_entries(), std::make_shared<SpawnPrograms>(), std::move(options));
}

// The answer is a copy, so it stays valid when the list passed in is a temporary, as in the last
// test.
std::optional<PackagedApp> app_named(const std::vector<PackagedApp>& apps, const std::string& name) {
  auto found = std::find_if(apps.begin(), apps.end(), [&](const PackagedApp& app) { return app.name == name; });
  if (found == apps.end()) return std::nullopt;
  return *found;
}

TEST(DpkgAnswers, OwnersAndPackagesAreReadFromItsLines) {
  std::vector<std::string> asked = {"/usr/share/applications/a.desktop", "/usr/share/applications/b.desktop",
                                    "/usr/share/applications/c.desktop"};
  // A diversion line names no owner and is passed over. Where packages share a file the first one
  // counts, without its architecture: `alpha:amd64, alpha-extra` gives `alpha`. A path must match
  // an asked one in full, so `c.desktop.old` does not count for `c.desktop`, which stays without
  // an owner.
  auto owned = read_dpkg_owners(
      "diversion by x from: /usr/share/applications/a.desktop\n"
      "alpha:amd64, alpha-extra: /usr/share/applications/a.desktop\n"
      "beta: /usr/share/applications/b.desktop\n"
      "gamma: /usr/share/applications/c.desktop.old\n"
      "delta: /usr/share/applications/elsewhere.desktop\n",
      asked);
  EXPECT_EQ(owned, (std::vector<std::pair<std::string, std::string>>{{asked[0], "alpha"}, {asked[1], "beta"}}));

  // The fields are split by tabs. The line without them is dropped, so four lines give three
  // packages. The address in angle brackets is cut from the maker along with the space before it,
  // and an empty maker stays empty.
  auto packages = read_dpkg_packages(
      "alpha\t1.0-1\tAlpha Team <team@example.org>\nbeta\t2:3.4\t\nbroken line\ngamma\t1\tNo Address\n");
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[0].package, "alpha");
  EXPECT_EQ(packages[0].version, "1.0-1");
  EXPECT_EQ(packages[0].maker, "Alpha Team");
  EXPECT_EQ(packages[1].version, "2:3.4");
  EXPECT_EQ(packages[1].maker, "");
  EXPECT_EQ(packages[2].maker, "No Address");
}

TEST(HostPackages, DpkgListsTheApplicationsWhereNoPackageKitAnswers) {
  testing::ProbePackage probe;
  if (!probe.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(probe.why_not());
  // Only the bus is taken away here, so the answers must come from the machine's own dpkg.
  auto system = package_system({.system_bus = kNoBus});
  auto apps = system.applications();

  auto listed = app_named(apps, probe.app());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->version, testing::ProbePackage::kVersion);
  EXPECT_EQ(listed->maker, testing::ProbePackage::kMaker);
  EXPECT_EQ(listed->where, "/usr/bin");
  EXPECT_EQ(listed->entry, probe.package() + ".desktop");
  EXPECT_EQ(listed->package, probe.package());
  // What the set-up installed shows by its entry's name, held by its package.
  if (std::filesystem::exists("/usr/share/applications/chromium.desktop")) {
    // The entry is looked up by its package, because its shown name is only required not to be
    // empty.
    auto chromium = std::find_if(apps.begin(), apps.end(), [](const PackagedApp& app) { return app.package == "chromium"; });
    ASSERT_NE(chromium, apps.end());
    EXPECT_FALSE(chromium->name.empty());
    EXPECT_FALSE(chromium->version.empty());
  }

  // Without PackageKit nothing is removed, and dpkg is never run to do it.
  auto removed = system.remove(probe.package());
  // The refusal must come as an error with its reason, and the probe package must still be
  // installed afterwards.
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().sentence, "this computer has no system bus");
  EXPECT_TRUE(probe.installed());
}

TEST(HostPackages, NeitherPackageKitNorDpkgListsNothing) {
  // With both sources out of reach the answer is an empty list, not a failure.
  auto system = package_system({.system_bus = kNoBus, .dpkg_query = "/nonexistent/dpkg-query"});
  EXPECT_TRUE(system.applications().empty());
}

TEST(HostPackages, PackageKitAloneTellsWhichPackageHoldsAnEntry) {
  testing::ProbePackage probe;
  if (!probe.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(probe.why_not());
  testing::PrivatePackageKit refusing(false);
  if (!refusing.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(refusing.why_not());
  // PackageKit alone tells which package holds the entry: dpkg is not there to ask.
  auto system = package_system({.system_bus = refusing.address(), .dpkg_query = "/nonexistent/dpkg-query"});
  // The version and package match what dpkg gives for the same probe, but the maker stays empty,
  // as it is not told this way.
  auto listed = app_named(system.applications(), probe.app());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->version, testing::ProbePackage::kVersion);
  EXPECT_EQ(listed->package, probe.package());
  EXPECT_EQ(listed->maker, "");
}

}  // namespace
}  // namespace dovrik::platform::host
