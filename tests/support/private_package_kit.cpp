/*
 * Sets up two things for tests of package handling: a private bus with polkit and PackageKit on
 * it, and a small real package installed through dpkg. The daemons start in order of need, bus,
 * polkitd, packagekitd, with the bus address handed on through the environment, and they stop in
 * reverse. The package is built in a temporary folder and stays under a machine-wide file lock
 * from before its install until after its removal. Neither constructor reports its failures by
 * throwing: each stores a reason in why_not_ and stops, and the destructors cope with whatever had
 * been set up by then.
 */
#include "support/private_package_kit.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "platform/host/programs.h"
#include "support/desktop_daemons.h"

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kPackageKitd = "/usr/libexec/packagekitd";
// dpkg wants the administrator's programs on the search path.
constexpr const char* kAdminPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Returns an empty path when the folder cannot be made; the callers test for that.
fs::path private_folder(const char* pattern) {
  std::string made = (fs::temp_directory_path() / pattern).string();
  if (::mkdtemp(made.data()) == nullptr) return {};
  // The daemons that drop to users of their own read below it.
  ::chmod(made.c_str(), 0755);
  return made;
}

// The permissions are set after writing, so the process's umask has no say in them.
void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// The program's exit code; -1 when it did not run or did not exit.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  auto child = platform::host::spawn_child(argv, output != nullptr);
  if (!child) return -1;
  if (output != nullptr) *output = child->read_all();
  return child->wait();
}

bool program_there(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

// Each step needs the one before it, so the first failure ends the setup. Members not reached stay
// empty, and resetting them later does nothing.
PrivatePackageKit::PrivatePackageKit(bool member_allows) {
  auto dbus = platform::host::find_on_path("dbus-daemon");
  auto bwrap = platform::host::find_on_path("bwrap");
  if (!dbus || !bwrap || !program_there(kPolkitd) || !program_there(kPackageKitd)) {
    why_not_ = "dbus-daemon, bubblewrap, polkitd or packagekit is not installed";
    return;
  }
  folder_ = private_folder("dovrik-packagekit-XXXXXX");
  if (folder_.empty()) {
    why_not_ = "no temporary folder";
    return;
  }
  // Any user may connect, own any name and send to anyone, so the daemons can take their
  // well-known names without the policy files a real system bus would need.
  write(folder_ / "bus.conf",
        fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)",
                    (folder_ / "bus").string()));
  fs::create_directories(folder_ / "rules");
  fs::permissions(folder_ / "rules", fs::perms(0755));
  // The rule gives one answer for every action and every subject. polkit takes rule files in the
  // order of their names and stops at the first answer, so the 10- prefix puts this one before
  // later names in the rules folders that stay visible. The doubled braces are fmt's way to write
  // single ones.
  write(folder_ / "rules" / "10-member.rules",
        fmt::format("polkit.addRule(function(action, subject) {{ return polkit.Result.{}; }});\n",
                    member_allows ? "YES" : "NO"));

  // --nofork keeps the daemon as the process started here, and --print-address=1 writes the
  // address to standard output, where first_line picks it up.
  bus_.emplace(std::vector<std::string>{dbus->string(), "--config-file=" + (folder_ / "bus.conf").string(), "--nofork",
                                        "--print-address=1"});
  address_ = bus_->first_line();
  if (address_.empty()) {
    why_not_ = "the private system bus did not start";
    return;
  }
  const std::string on_bus = "DBUS_SYSTEM_BUS_ADDRESS=" + address_;
  // The order of the mounts counts: the whole file system is bound first, then the test's rules
  // are laid over /etc/polkit-1/rules.d. The mount is seen only inside bubblewrap's namespace, so
  // the real folder keeps its contents.
  polkit_.emplace(started_as({on_bus}, {bwrap->string(), "--dev-bind", "/", "/", "--bind", (folder_ / "rules").string(),
                                        "/etc/polkit-1/rules.d", "--die-with-parent", kPolkitd, "--no-debug"}));
  // A first line shows that the daemon is running, but clients can reach it only once it owns its
  // name, so both are awaited.
  if (polkit_->first_line().empty() ||
      !await_bus_name(address_, "org.freedesktop.PolicyKit1", std::chrono::seconds(20))) {
    why_not_ = "polkitd did not take its name on the private bus";
    return;
  }
  // --keep-environment preserves the bus address set above, which the daemon would otherwise clear
  // at its start. --disable-timer keeps it from quitting when idle in the middle of a test.
  package_kit_.emplace(started_as({on_bus}, {kPackageKitd, "--keep-environment", "--disable-timer"}));
  if (package_kit_->first_line().empty() ||
      !await_bus_name(address_, "org.freedesktop.PackageKit", std::chrono::seconds(60)))
    why_not_ = "packagekitd did not take its name on the private bus";
}

// The clients of the bus go before the bus itself, and the folder goes last because it holds the
// bus socket and the rules in use.
PrivatePackageKit::~PrivatePackageKit() {
  package_kit_.reset();
  polkit_.reset();
  bus_.reset();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

ProbePackage::ProbePackage() {
  if (!program_there("/usr/bin/dpkg-deb") || !program_there("/usr/bin/dpkg")) {
    why_not_ = "dpkg is not installed";
    return;
  }
  if (::geteuid() != 0) {
    why_not_ = "installing a package takes the administrator";
    return;
  }
  // flock blocks without a time limit until the present holder closes the file or dies, as the
  // kernel then frees the lock. O_CLOEXEC keeps the descriptor out of the programs started below,
  // which could otherwise hold the lock beyond this object.
  turn_ = platform::host::UniqueFd(::open("/tmp/dovrik-probe-package.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!turn_ || ::flock(turn_.get(), LOCK_EX) != 0) {
    why_not_ = "no turn at the probe package";
    return;
  }
  // 32 random bits as eight hex digits, so 42 gives 0000002a. Package and app share the mark,
  // which makes a clash with a package left by an earlier run unlikely.
  std::random_device random;
  std::string mark = fmt::format("{:08x}", random());
  package_ = "dovrik-test-probe-" + mark;
  app_ = "Probe Sketchpad " + mark;
  folder_ = private_folder("dovrik-probe-XXXXXX");
  if (folder_.empty()) {
    why_not_ = "no temporary folder";
    return;
  }
  fs::path root = folder_ / "root";
  for (const char* sub : {"DEBIAN", "usr/bin", "usr/share/applications"}) fs::create_directories(root / sub);
  write(root / "DEBIAN" / "control",
        fmt::format("Package: {}\nVersion: {}\nArchitecture: all\nMaintainer: {} <probe@example.invalid>\n"
                    "Description: a program made by a test\n made by a test, removed when it ends\n",
                    package_, kVersion, kMaker));
  write(root / "usr/bin" / package_, "#!/bin/sh\nexit 0\n", fs::perms(0755));
  write(root / "usr/share/applications" / (package_ + ".desktop"),
        fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={} %F\n", app_, package_));
  fs::path deb = folder_ / (package_ + ".deb");
  // --root-owner-group records root as the owner of the packaged files, whoever owns them in the
  // build folder.
  if (run({"/usr/bin/dpkg-deb", "--build", "--root-owner-group", root.string(), deb.string()}) != 0) {
    why_not_ = "dpkg-deb did not build the package";
    return;
  }
  // Another program may hold dpkg's lock a moment.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    if (run({"/usr/bin/env", kAdminPath, "dpkg", "--install", deb.string()}) == 0) break;
  // Asks dpkg for the outcome, which covers both ways out of the loop: a successful install and
  // the end of the 60 seconds.
  if (!installed()) why_not_ = "dpkg did not install the package";
}

// Only the exact status counts. An unknown package prints no status, and one that is half
// installed or has only its configuration left prints another, so each gives false.
bool ProbePackage::installed() const {
  std::string status;
  run({"/usr/bin/dpkg-query", "--show", "--showformat=${Status}", "--", package_}, &status);
  return status == "install ok installed";
}

// The purge is repeated while dpkg still counts the package as installed, for at most 60 seconds.
// An empty name means the constructor stopped before it chose one, so there is nothing to purge.
// turn_ is a member and is released after this body, so the next holder starts only when the
// removal is over.
ProbePackage::~ProbePackage() {
  if (!package_.empty())
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         installed() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
      run({"/usr/bin/env", kAdminPath, "dpkg", "--purge", package_});
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace dovrik::testing
