/*
 * Lists the desktop entries that installed packages hold, with version and maker, and removes a
 * package by name. applications has owners match entries to packages, through the PackageKit
 * module or, when that fails, dpkg-query; one more dpkg-query run then supplies makers and any
 * missing versions. A failed lookup there means a shorter list or empty fields, whereas remove
 * returns a refusal.
 */
#include "platform/host/package_system.h"

#include <map>
#include <set>

#include "base/clock.h"
#include "base/text.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOutputCap = 4 * 1024 * 1024;

// The lines are views into `text`, which must outlive them. A closing newline adds no empty line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "libc6:amd64" gives "libc6"; a name without a colon stays whole.
std::string_view without_arch(std::string_view package) { return package.substr(0, package.find(':')); }

// The folder of the program an entry starts, links followed; empty when it cannot be found.
std::string folder_of_program(const DesktopEntries& entries, const DesktopEntry& entry) {
  auto command = exec_arguments(entry, {});
  if (!command || command->empty()) return {};
  fs::path program = command->front();
  // Only a bare name is looked up on the search path; a command with a slash is used as it stands.
  if (program.native().find('/') == std::string::npos) {
    auto found = entries.find_in_search_path(program.native());
    if (!found) return {};
    program = *found;
  }
  std::error_code error;
  // If /usr/bin/foo links to /opt/foo/bin/foo, the answer is /opt/foo/bin.
  fs::path real = fs::canonical(program, error);
  return error ? std::string() : real.parent_path().string();
}

}  // namespace

HostPackageSystem::HostPackageSystem(std::shared_ptr<const DesktopEntries> entries,
                                     std::shared_ptr<const Programs> programs, Options options)
    : entries_(std::move(entries)),
      programs_(std::move(programs)),
      options_(std::move(options)),
      module_(kPackageKitModuleFile, kPackageKitModuleEntry, "the package system module",
              "the programs are read from dpkg and none is removed",
              [](PackageKitModuleEntry entry) { return entry(); }) {}

std::vector<std::pair<std::string, std::string>> read_dpkg_owners(std::string_view output,
                                                                  const std::vector<std::string>& asked) {
  // These are views into `asked`, which outlives the loop.
  std::set<std::string_view> wanted(asked.begin(), asked.end());
  std::vector<std::pair<std::string, std::string>> owned;
  for (std::string_view line : lines_of(output)) {
    // "diversion by dash from: /bin/sh" would otherwise read as a package line.
    if (line.starts_with("diversion by ")) continue;
    // An architecture's colon has no space after it, so in "libc6:amd64, libc6:i386: /a" this
    // finds the colon before "/a"; the first package then becomes "libc6".
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view path = line.substr(colon + 2);
    // dpkg-query takes patterns, so a path with wildcard characters can bring lines for other
    // files.
    if (!wanted.contains(path)) continue;
    std::string_view packages = line.substr(0, colon);
    std::string_view first = base::trim_white_space(packages.substr(0, packages.find(',')));
    if (first.empty()) continue;
    owned.emplace_back(std::string(path), std::string(without_arch(first)));
  }
  return owned;
}

std::vector<DpkgPackage> read_dpkg_packages(std::string_view output) {
  std::vector<DpkgPackage> packages;
  for (std::string_view line : lines_of(output)) {
    std::size_t first = line.find('\t');
    // A missing first tab carries over into `second`, so the one test below rejects a line lacking
    // either.
    std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view maintainer = line.substr(second + 1);
    if (std::size_t address = maintainer.find('<'); address != std::string_view::npos)
      maintainer = maintainer.substr(0, address);
    // For "hello", tab, "2.10-3", tab, the tabs are at 5 and 12, so the version is substr(6, 6).
    packages.push_back({std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                        std::string(base::trim_white_space(maintainer))});
  }
  return packages;
}

std::expected<std::string, base::Refusal> HostPackageSystem::dpkg_query(std::vector<std::string> arguments) const {
  base::RealClock clock;
  ProgramRun run;
  run.program = options_.dpkg_query;
  run.arguments = std::move(arguments);
  auto done = run_bounded(*programs_, clock, std::move(run), {}, options_.dpkg_limit, kOutputCap);
  if (!done) return std::unexpected(done.error());
  // It ends with 1 when some of what was asked is not known, and still prints the rest.
  if (done->timed_out || !done->exit_code || *done->exit_code > 1)
    return std::unexpected(base::Refusal("dpkg-query did not answer"));
  return std::move(done->output);
}

// Leaves each version empty, for applications to fill in; a failed query counts as no owners.
std::vector<std::pair<std::string, HostPackageSystem::Held>> HostPackageSystem::owners_by_dpkg(
    const std::vector<std::string>& files) const {
  // "--" keeps a file name that begins with a dash from being read as an option.
  std::vector<std::string> arguments{"--search", "--"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  auto searched = dpkg_query(std::move(arguments));
  if (!searched) return {};
  std::vector<std::pair<std::string, Held>> held;
  for (auto& [file, package] : read_dpkg_owners(*searched, files))
    held.emplace_back(std::move(file), Held{std::move(package), {}});
  return held;
}

std::vector<std::pair<std::string, HostPackageSystem::Held>> HostPackageSystem::owners(
    const std::vector<std::string>& files) const {
  const auto& loaded = module_.get();
  std::vector<std::pair<std::string, std::string>> owned;
  // dpkg is asked only when the module or the call fails; a successful answer without owners
  // stands.
  if (!loaded || !(*loaded)->owners(options_.system_bus, files, &owned, nullptr)) return owners_by_dpkg(files);
  std::vector<std::pair<std::string, Held>> held;
  for (auto& [file, id] : owned) {
    // name;version;arch;data
    std::string_view rest = id;
    std::size_t name_end = rest.find(';');
    if (name_end == std::string_view::npos) continue;
    std::string_view version = rest.substr(name_end + 1);
    // "hello;2.10;amd64;installed" has become "2.10;amd64;installed", which is cut to "2.10".
    version = version.substr(0, version.find(';'));
    held.emplace_back(std::move(file), Held{std::string(rest.substr(0, name_end)), std::string(version)});
  }
  return held;
}

std::vector<PackagedApp> HostPackageSystem::applications() const {
  std::vector<DesktopEntry> shown;
  for (DesktopEntry& entry : entries_->entries())
    if (!entry.no_display && !entry.name.empty()) shown.push_back(std::move(entry));
  std::vector<std::string> files;
  for (const DesktopEntry& entry : shown) files.push_back(entry.file.string());
  std::map<std::string, Held> by_file;
  // Keyed by the same path text that was asked for, which the lookup below relies on; emplace
  // keeps the first owner of a file held by several.
  for (auto& [file, held] : owners(files)) by_file.emplace(std::move(file), std::move(held));

  // dpkg's word on each package: its maker, and its version where PackageKit did not give one.
  std::map<std::string, DpkgPackage> known;
  std::vector<std::string> asked{"--show", "--showformat=${Package}\t${Version}\t${Maintainer}\n", "--"};
  std::set<std::string> packages;
  for (const auto& [file, held] : by_file)
    if (packages.insert(held.package).second) asked.push_back(held.package);
  // Without a name, dpkg-query --show would list every installed package.
  if (!packages.empty())
    if (auto details = dpkg_query(std::move(asked)))
      for (DpkgPackage& p : read_dpkg_packages(*details)) known.emplace(p.package, std::move(p));

  std::vector<PackagedApp> apps;
  for (const DesktopEntry& entry : shown) {
    auto owner = by_file.find(entry.file.string());
    if (owner == by_file.end()) continue;  // the member's own entry, or one no package holds
    const Held& held = owner->second;
    // A package dpkg said nothing of is still listed, with an empty maker.
    auto facts = known.find(held.package);
    PackagedApp app{entry.name, held.version, {}, folder_of_program(*entries_, entry), entry.id, held.package};
    if (facts != known.end()) {
      app.maker = facts->second.maker;
      if (app.version.empty()) app.version = facts->second.version;
    }
    apps.push_back(std::move(app));
  }
  return apps;
}

// Takes the bare package name and blocks until PackageKit is done or the limit passes. Unlike the
// listing, it has no dpkg fallback.
std::expected<void, base::Refusal> HostPackageSystem::remove(std::string_view package) {
  const auto& loaded = module_.get();
  if (!loaded) return std::unexpected(base::Refusal("the package system's service is not on this computer"));
  std::string why;
  if (!(*loaded)->remove(options_.system_bus, std::string(package), options_.removal_limit_seconds, &why))
    return std::unexpected(base::Refusal(why));
  return {};
}

}  // namespace dovrik::platform::host
