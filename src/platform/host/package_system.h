#pragma once
// The applications the package system installed: the desktop entries that an installed package holds, named as
// the entries name them, with the package's version and maker. PackageKit is asked which package holds an entry;
// where it cannot be asked, dpkg is. Removal goes through PackageKit alone, whose polkit asks the member: this
// program never runs the package tools as the administrator itself.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/desktop_entries.h"
#include "platform/host/modules.h"
#include "platform/host/package_kit.h"
#include "platform/installed_packages.h"
#include "platform/programs.h"

namespace dovrik::platform::host {

class HostPackageSystem final : public PackageSystem {
 public:
  struct Options {
    std::string system_bus;                           // empty: the system bus
    std::filesystem::path dpkg_query = "dpkg-query";  // looked for on the search path
    std::chrono::milliseconds dpkg_limit{60'000};     // per run of dpkg-query
    int removal_limit_seconds = 600;                  // the member's answer and the removal together
  };
  HostPackageSystem(std::shared_ptr<const DesktopEntries> entries, std::shared_ptr<const Programs> programs,
                    Options options);

  std::vector<PackagedApp> applications() const override;
  std::expected<void, base::Refusal> remove(std::string_view package) override;

 private:
  struct Held {
    std::string package, version;
  };
  // The package that holds each of `files`, by file; empty when neither PackageKit nor dpkg can tell.
  std::vector<std::pair<std::string, Held>> owners(const std::vector<std::string>& files) const;
  std::vector<std::pair<std::string, Held>> owners_by_dpkg(const std::vector<std::string>& files) const;
  std::expected<std::string, base::Refusal> dpkg_query(std::vector<std::string> arguments) const;

  std::shared_ptr<const DesktopEntries> entries_;
  std::shared_ptr<const Programs> programs_;
  Options options_;
  ModuleOnFirstUse<PackageKitModuleEntry, const PackageKitCalls*> module_;
};

// dpkg-query -S's lines ("pkg[:arch][, pkg...]: /path") as pairs of path and the first package's name; diversion
// lines and paths not asked for are left out.
std::vector<std::pair<std::string, std::string>> read_dpkg_owners(std::string_view output,
                                                                  const std::vector<std::string>& asked);

struct DpkgPackage {
  std::string package, version, maker;
};
// dpkg-query -W's lines of "name\tversion\tMaintainer"; the maker is the maintainer's name without the address.
std::vector<DpkgPackage> read_dpkg_packages(std::string_view output);

}  // namespace dovrik::platform::host
