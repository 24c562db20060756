#pragma once
// The programs installed on this computer, as the system's uninstall keys list them, and the acts that
// read and remove them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/act.h"
#include "platform/registry.h"

namespace dovrik::computer {
class Computer;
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
  std::string key;  // the entry's own key name under the uninstall key
};

// The uninstall keys, read in this order: the member's own, the machine's, the machine's 32-bit one.
std::vector<std::string> uninstall_keys();

// One entry per display name (ASCII case ignored; the first read stays), sorted by lower-cased name.
std::vector<InstalledProgram> list_installed_programs(const platform::Registry& registry);
// The entry of that name (lower-cased, trimmed), else the one entry whose name holds it; none otherwise.
std::optional<InstalledProgram> find_program(const std::vector<InstalledProgram>& list, std::string_view asked);

Json installed_program_json(const InstalledProgram& program);
Json read_programs_pc(const platform::Registry& registry, const Json& arguments);

// {success, receipt, record {act, subject: program, changed: true}, program}.
Json program_answer(std::string_view act_word, std::string_view program, std::string receipt);

// A command line split the way the system splits one into a program and its arguments.
std::vector<std::string> split_command_line(std::string_view line);

// The removal of a found program, after the member's sign-off: its own uninstaller, started in front of them.
Json remove_found_program(Computer& computer, signoffs::UsedSignoffIds& used,
                          const std::optional<InstalledProgram>& found, std::string_view asked, const road::Act& act);

}  // namespace dovrik::computer::programs
