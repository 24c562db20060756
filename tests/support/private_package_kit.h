#pragma once
// The package system as a desktop has it, privately for one test: a system-like bus of its own (dbus-daemon), polkit
// on it with the test's own rule laid over the machine's rules in a mount namespace of its own (bubblewrap), and
// PackageKit's daemon; each ended by its process id. Nothing of the machine's configuration is changed.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host/unique_fd.h"
#include "support/reporting_daemon.h"

namespace dovrik::testing {

class PrivatePackageKit {
 public:
  // `member_allows`: polkit's answer to every question, as the member would give it.
  explicit PrivatePackageKit(bool member_allows);
  ~PrivatePackageKit();
  PrivatePackageKit(const PrivatePackageKit&) = delete;
  PrivatePackageKit& operator=(const PrivatePackageKit&) = delete;

  // Empty when it runs; else what is missing.
  const std::string& why_not() const { return why_not_; }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::string address_;
  std::string why_not_;
  std::optional<ReportingDaemon> bus_, polkit_, package_kit_;
};

// A package of one program and one desktop entry, made for the test with dpkg-deb under a name of its own and
// installed with dpkg; removed with dpkg when this goes, whatever the test did.
// One probe package at a time on this computer: the tests that hold one ask the package system, which another
// test's install or removal changes under them.
class ProbePackage {
 public:
  ProbePackage();
  ~ProbePackage();
  ProbePackage(const ProbePackage&) = delete;
  ProbePackage& operator=(const ProbePackage&) = delete;

  // Empty when it is installed; else why not.
  const std::string& why_not() const { return why_not_; }
  const std::string& package() const { return package_; }
  // The desktop entry's name.
  const std::string& app() const { return app_; }
  static constexpr const char* kVersion = "1.2.3-4";
  static constexpr const char* kMaker = "Probe Makers";
  // dpkg counts it as installed.
  bool installed() const;

 private:
  platform::host::UniqueFd turn_;  // held from before the install to after the removal
  std::filesystem::path folder_;
  std::string package_, app_, why_not_;
};

}  // namespace dovrik::testing
