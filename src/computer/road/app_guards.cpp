/*
 * Decides which apps the agent may work in, and finds the running app or program that a name
 * stands for. app_refusal is the shared test: built-in lists first, then the app's category, then
 * dovrik's own open questions, then the member's list. check_app_allowed applies it to a bare
 * name, while resolve_named_app looks among the running apps first, so that the category and the
 * app's other names are tested too. The never-list and the number of open questions are read from
 * the Computer at each check.
 */
#include "computer/road/app_guards.h"

#include <array>
#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer.h"
#include "computer/path_text.h"
#include "computer/questions.h"

namespace dovrik::computer::road {
namespace {

namespace fs = std::filesystem;

// Substrings of an app's lower-cased names.
constexpr std::array<std::string_view, 63> kNeverApps = {
    "terminal", "iterm", "ghostty", "warp", "alacritty", "wezterm", "kitty", "system settings",
    "system preferences", "keychain access", "1password", "bitwarden", "lastpass", "dashlane", "script editor",
    "automator", "activity monitor", "shortcuts", "wallet", "passwords", "notificationcenter",
    "notification center", "installer", "app store", "securityagent", "coreservicesuiagent",
    "iphone mirroring", "command processor", "command prompt", "cmd.exe", "console window host", "powershell",
    "pwsh", "script host", "wscript", "cscript", "mshta", "html application host", "rundll32", "regsvr32",
    "subsystem for linux", "wsl.exe", "registry editor", "regedit", "task manager", "taskmgr",
    "task scheduler", "control panel", "management console", "computer management", "system configuration",
    "msconfig", "local security policy", "group policy", "gpedit", "systemsettings", "credential manager",
    "windows security", "sechealthui", "user account control", "consent ui", "python launcher", "javalauncher"};

// Whole process names, ASCII case ignored.
constexpr std::array<std::string_view, 92> kShellNames = {
    "cmd", "powershell", "powershell_ise", "pwsh", "wsl", "wslhost", "bash", "conhost", "openconsole",
    "windowsterminal", "wt", "wscript", "cscript", "mshta", "rundll32", "regsvr32", "regedit", "regedt32",
    "taskmgr", "taskschd", "resmon", "perfmon", "eventvwr", "control", "mmc", "msconfig", "systemsettings",
    "systemsettingsadminflows", "useraccountcontrolsettings", "systempropertiesadvanced",
    "systempropertiescomputername", "systempropertiesdataexecutionprevention", "systempropertieshardware",
    "systempropertiesperformance", "systempropertiesprotection", "systempropertiesremote", "optionalfeatures",
    "diskpart", "msiexec", "consent", "credentialuibroker", "credwiz", "netplwiz", "rekeywiz", "sechealthui",
    "logonui", "py", "pyw", "python", "python3", "pythonw", "node", "deno", "bun", "ruby", "rubyw", "perl",
    "wperl", "php", "php-win", "java", "javaw", "jshell", "lua", "luajit", "wlua", "rscript", "julia", "tclsh",
    "wish", "dotnet", "sh", "zsh", "autohotkey", "autohotkeyu32", "autohotkeyu64", "autohotkeyux", "autoit3",
    "autoit3_x64", "hh", "msdt", "presentationhost", "dfsvc", "wusa", "cmstp", "infdefaultinstall", "pcalua",
    "scriptrunner", "syncappvpublishingserver", "openwith", "git-bash", "javaws"};

// The system's own window hosts, which are no apps of the member.
constexpr std::array<std::string_view, 3> kSystemHosts = {"ApplicationFrameHost", "ShellExperienceHost",
                                                          "StartMenuExperienceHost"};

// Whole names are compared, so "node" matches "Node" but not "NodePad". Looser spellings are
// handled by is_shell_or_interpreter before it calls this.
bool is_shell_name(std::string_view name) {
  for (std::string_view row : kShellNames)
    if (base::equal_ignoring_ascii_case(row, name)) return true;
  return false;
}

// Works by pointer distance, so it relies on trim_white_space returning a view into the same
// characters. For "cmd  " the distance is 0 and the trimmed length 3, which gives "cmd".
std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = base::trim_white_space(text);
  // Only the end: the start was trimmed already.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

// The first refusal found is returned, so the order of the tests sets which reason the member
// hears: an app that is on the built-in list and also kept out by the member is refused as
// "never". Every name is tested, and one match is enough.
std::optional<Refusal> app_refusal(const std::vector<std::string>& names, std::string_view category,
                                   const std::vector<std::string>& never_apps, std::string_view display_name,
                                   std::size_t open_questions) {
  for (const auto& name : names) {
    std::string lower = base::lower_full(name);
    bool never = is_shell_or_interpreter(name);
    // Rows match anywhere in the lowered name, so "iTerm2" is caught by "iterm". A short row
    // therefore also shuts out unrelated apps that contain it, and an empty row would shut out
    // every named app.
    for (std::size_t i = 0; !never && i < kNeverApps.size(); ++i) never = lower.find(kNeverApps[i]) != std::string::npos;
    if (never) return Refusal("never", fmt::format("{} is never available to the agent.", display_name));
  }
  if (category == platform::kDeveloperToolsCategory)
    return Refusal("never", fmt::format("{} runs code, and is never available to the agent: code is run by a "
                                        "coding agent its member runs.",
                                        display_name));
  // Holds only while a question is open; with none, an app whose name contains "dovrik" goes on to
  // the member's list.
  if (open_questions > 0) {
    for (const auto& name : names)
      if (base::lower_full(name).find("dovrik") != std::string::npos)
        return Refusal("busy",
                       "dovrik is asking them something itself, and that is theirs to answer. Nothing was done "
                       "there.");
  }
  // The member's entries must equal a whole name, apart from outer white space and ASCII case: "
  // notes " keeps out "Notes" but not "Notes Pro".
  for (const auto& name : names) {
    std::string_view n = base::trim_white_space(name);
    for (const auto& kept : never_apps) {
      std::string_view k = base::trim_white_space(kept);
      // A blank entry keeps nothing out.
      if (!k.empty() && base::equal_ignoring_ascii_case(n, k))
        return Refusal("not_granted", fmt::format("They keep dovrik out of {}. Nothing was done there.",
                                                  display_name));
    }
  }
  return std::nullopt;
}

// Tests the name twice, with and without its trailing version. "Python3.11.exe" loses ".exe", then
// its trailing digits and dots, and matches as "Python". The first form is needed for rows whose
// digits belong to the name, such as "regsvr32", which would be cut to "regsvr".
bool is_shell_or_interpreter(std::string_view name) {
  std::string_view n = base::trim_white_space(name);
  // The length test keeps size() - 4 from wrapping below zero on short names. Trimming the end
  // again handles a space left before ".exe".
  if (n.size() > 3 && base::equal_ignoring_ascii_case(n.substr(n.size() - 4), ".exe")) n = trim_end(n.substr(0, n.size() - 4));
  // A name made only of digits, such as "2048", ends up empty here and matches no row.
  std::string_view bare = n;
  while (!bare.empty() && ((bare.back() >= '0' && bare.back() <= '9') || bare.back() == '.')) bare.remove_suffix(1);
  return is_shell_name(n) || is_shell_name(bare);
}

// The app is not looked up, so its category is passed as empty and only the given name is tested.
// A caller that needs the tests on category and further names must use resolve_named_app.
std::optional<Refusal> check_app_allowed(const Computer& computer, std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return Refusal("Name the app.");
  return app_refusal({std::string(trimmed)}, "", computer.config_snapshot().never_apps, name,
                     computer.open_questions.load());
}

// Drops the system's window hosts from the platform's list, so a lookup by name through this list
// cannot land on one of them.
std::vector<RunningApp> running_apps(const Computer& computer) {
  std::vector<RunningApp> apps = computer.platform().apps->list();
  std::erase_if(apps, [](const RunningApp& app) {
    for (std::string_view host : kSystemHosts)
      if (base::equal_ignoring_ascii_case(app.name, host)) return true;
    return false;
  });
  return apps;
}

// The shown names of all apps are tried before any further name. If the first app carries "Mail"
// as a further name and the second shows "Mail", the second is returned.
std::optional<RunningApp> find_app_by_name(const std::vector<RunningApp>& apps, std::string_view name) {
  std::string_view n = base::trim_white_space(name);
  if (n.empty()) return std::nullopt;
  for (const auto& app : apps)
    if (base::equal_ignoring_ascii_case(app.name, n)) return app;
  for (const auto& app : apps)
    for (const auto& further : app.names)
      if (base::equal_ignoring_ascii_case(further, n)) return app;
  return std::nullopt;
}

// Gives three outcomes: a refusal, the running app, or an empty value when the name is allowed but
// no such app runs. Callers must tell the last from a refusal.
std::expected<std::optional<RunningApp>, Refusal> resolve_named_app(const Computer& computer,
                                                                    std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(Refusal("Name the app."));
  std::optional<RunningApp> app = find_app_by_name(running_apps(computer), trimmed);
  std::vector<std::string> names{std::string(trimmed)};
  if (app) {
    // Found by a further name, the app is still tested by the name it shows.
    if (app->name != trimmed) names.push_back(app->name);
    // The further names are tested too, so an app cannot be reached by a harmless name while
    // another of its names is on a list.
    names.insert(names.end(), app->names.begin(), app->names.end());
  }
  // A refusal names the app as it shows itself, and falls back to the requested name when it is
  // not running.
  std::string_view display = app ? std::string_view(app->name) : trimmed;
  if (auto refusal = app_refusal(names, app ? std::string_view(app->category) : std::string_view(),
                                 computer.config_snapshot().never_apps, display, computer.open_questions.load()))
    return std::unexpected(std::move(*refusal));
  return app;
}

// A process id of 0 marks an app that is not running; the trimmed name then serves as both the
// shown name and the process name.
AppTarget app_target(const std::optional<RunningApp>& app, std::string_view act_name) {
  if (app) return {app->name, app->process_name, app->pid};
  std::string trimmed(base::trim_white_space(act_name));
  return {trimmed, trimmed, 0};
}

std::optional<RunningApp> app_with_file_open(const Computer&, std::string_view) { return std::nullopt; }

std::vector<std::string> installed_app_names(const Computer& computer, std::string_view first,
                                             const fs::path& program, std::string_view second) {
  // The real path is resolved so that a link named "tool" leading to "python3.exe" contributes
  // "python3" and not "tool". If that fails, the path as given supplies the name.
  auto canonical = computer.platform().files->canonical(program);
  fs::path real = canonical ? *canonical : program;
  return {std::string(first), std::string(second), real.stem().string()};
}

std::expected<fs::path, Refusal> long_program_path(const Computer& computer, const fs::path& program,
                                                       std::string_view app_name) {
  if (auto canonical = computer.platform().files->canonical(program))
    return fs::path(std::string(without_long_prefix(canonical->native())));
  // A '~' is typical of Windows short names such as "PROGRA~1.EXE", which hide the real name. With
  // no canonical path to reveal it, the program is refused; a file name without '~' is returned as
  // given.
  if (program.filename().native().find('~') != std::string::npos)
    return std::unexpected(Refusal(fmt::format(
        "{} is found on this computer only by a short name that could not be read as its own, so nothing was "
        "opened.",
        app_name)));
  return program;
}

}  // namespace dovrik::computer::road
