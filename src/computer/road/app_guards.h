#pragma once
// Which apps the agent may use, which running app an act names, and the gate that holds an app act
// while the member works in that app.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/act.h"
#include "computer/road/answers.h"
#include "platform/running_apps.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::road {

using platform::RunningApp;

// No refusal when the agent may use the app known by `names`; `display_name` is what the sentences quote.
// While the program's own questions are open, its windows are the member's alone.
std::optional<Refusal> app_refusal(const std::vector<std::string>& names, std::string_view category,
                                   const std::vector<std::string>& never_apps, std::string_view display_name,
                                   std::size_t open_questions);

// Shells, script hosts, system tools and language interpreters, by process or app name ("ruby3.3.exe").
bool is_shell_or_interpreter(std::string_view name);

// For an app that is named but need not be running.
std::optional<Refusal> check_app_allowed(const Computer& computer, std::string_view name);

// The running apps, without the system's own hosts.
std::vector<RunningApp> running_apps(const Computer& computer);

// A display-name match anywhere in the list comes before a further-name match.
std::optional<RunningApp> find_app_by_name(const std::vector<RunningApp>& apps, std::string_view name);

// The running app the act names (none when it is not running), or the refusal of the app guards.
std::expected<std::optional<RunningApp>, Refusal> resolve_named_app(const Computer& computer,
                                                                    std::string_view name);

// What the control jobs work on: process id 0 when the app is not running.
struct AppTarget {
  std::string name;
  std::string process_name;
  std::uint32_t pid = 0;
  bool operator==(const AppTarget&) const = default;
};
AppTarget app_target(const std::optional<RunningApp>& app, std::string_view act_name);

// The running app that holds the file open; this machine cannot tell, so none.
std::optional<RunningApp> app_with_file_open(const Computer& computer, std::string_view path);

// The names the guards test for an installed app that is not running.
std::vector<std::string> installed_app_names(const Computer& computer, std::string_view first,
                                             const std::filesystem::path& program, std::string_view second);

// The program's canonical path in its plain form, the path unchanged, or a refusal for a short name
// that could not be read as its own.
std::expected<std::filesystem::path, Refusal> long_program_path(const Computer& computer,
                                                                    const std::filesystem::path& program,
                                                                    std::string_view app_name);

}  // namespace dovrik::computer::road
