#pragma once
// The programs installed on this computer, as the package system or the system's uninstall keys list them, and
// the acts that read and remove them.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "computer/road/act.h"
#include "platform/installed_packages.h"
#include "platform/registry.h"

namespace dovrik::platform {
class Launcher;
}

namespace dovrik::computer::signoffs {
class UsedSignoffIds;
}

namespace dovrik::computer::programs {

using base::Json;

inline constexpr std::string_view kProgramsList = "Windows' list of programs";
inline constexpr std::string_view kInstalledProgram = "installed program";

struct InstalledProgram {
  std::string name, version, developer, where, uninstall;
  std::string key;  // the entry's own key name under the uninstall key; the desktop entry's id for a package
};

// The uninstall keys, read in this order: the member's own, the machine's, the machine's 32-bit one.
std::vector<std::string> uninstall_keys();

// One entry per display name (ASCII case ignored; the first read stays), sorted by lower-cased name.
std::vector<InstalledProgram> list_installed_programs(const platform::Registry& registry);
// The package system's applications the same way; `uninstall` holds the package's name.
std::vector<InstalledProgram> list_installed_programs(const platform::PackageSystem& packages);
// The entry of that name (lower-cased, trimmed), else the one entry whose name holds it; none otherwise.
std::optional<InstalledProgram> find_program(const std::vector<InstalledProgram>& list, std::string_view asked);

Json installed_program_json(const InstalledProgram& program);
Json read_programs_pc(const std::vector<InstalledProgram>& list, const Json& arguments);

// {success, receipt, record {act, subject: program, changed: true}, program}.
Json program_answer(std::string_view act_word, std::string_view program, std::string receipt);

// A command line split the way the system splits one into a program and its arguments.
std::vector<std::string> split_command_line(std::string_view line);

// How a signed-off removal is carried out; the refusal to answer when it was not.
using RemoveFound = std::function<std::expected<void, base::Refusal>(const InstalledProgram&)>;

// The removal of a found program, after the member's sign-off, through `remove`.
Json remove_found_program(signoffs::UsedSignoffIds& used, const std::optional<InstalledProgram>& found,
                          std::string_view asked, const road::Act& act, const RemoveFound& remove);

// The program's own uninstaller, as its entry names it, started in front of the member.
std::expected<void, base::Refusal> start_uninstaller(platform::Launcher* launcher, const InstalledProgram& found);
// The package that holds the program, removed by the package system once the member allows it.
std::expected<void, base::Refusal> remove_package(platform::PackageSystem& packages, const InstalledProgram& found);

}  // namespace dovrik::computer::programs
