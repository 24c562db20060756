/*
 * Carries out the member page's commands to open a file, open an app or list a file's openers, and
 * folds the results into JSON. For a file, computer_open_file copies the settings, run_blocking
 * settles which app is meant, and open_member_file checks the path before
 * member_files::open_with_app opens it. An app goes from computer_open_app through open_app_answer
 * and open_app_by_name to member_files::open_item. Both opening routes first require This computer
 * to be switched on; listing openers does not.
 */
#include "computer/member_files/open_commands.h"

#include "base/text.h"
#include "base/try.h"
#include "computer/road/member_paths.h"
#include "computer/member_files/open_items.h"
#include "computer/office/openers.h"
#include "computer/risky_kinds.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;

// The applications folder of this desktop, where the member picks an app for a file.
std::optional<fs::path> applications_folder(const Computer& computer) {
  if (auto local = computer.platform().folders->local_app_data()) return *local / "applications";
  return std::nullopt;
}

}  // namespace

// Text with a slash is taken as a program's path and is not looked up by name. An empty result,
// which also covers a computer without an app list, makes open_member_file refuse rather than fall
// back to the usual app.
std::optional<fs::path> program_of(const Computer& computer, const std::string& app) {
  const auto& apps = computer.platform().installed_apps;
  if (!apps) return std::nullopt;
  if (app.find('/') != std::string::npos) {
    fs::path program(app);
    if (apps->program_kind(program) == platform::ProgramKind::unreadable) return std::nullopt;
    return program;
  }
  return apps->find_installed_app(app);
}

// Keeps two kinds of nothing apart: NoApp (no choice, or blank text) lets the file open in its
// usual app, while NoAppChosen (the picker gave no path) makes computer_open_file answer
// "cancelled". Only the exact text "other" brings up the picker.
AppChoice run_blocking(const shell::App& app, const std::optional<std::string>& chosen) {
  if (!chosen) return NoApp{};
  if (*chosen == "other") {
    shell::PickDialog dialog;
    if (auto computer = app.state<Computer>()) dialog.start_folder = applications_folder(*computer);
    dialog.filters.push_back({"Applications", {"desktop"}});
    auto picked = app.runtime().wait_blocking([app, dialog] { return app.dialogs().pick_file(dialog); });
    // The wait can fail, the dialog can come back empty, and its answer can hold something other
    // than a path. All three count as nothing chosen, so the std::get below is reached only with a
    // path.
    if (!picked || !*picked || !std::holds_alternative<fs::path>(**picked)) return NoAppChosen{};
    return std::get<fs::path>(**picked).string();
  }
  if (base::trim_white_space(*chosen).empty()) return NoApp{};
  return *chosen;
}

std::expected<OpenedFile, base::Refusal> open_member_file(Computer& computer, frame::FrameRegistry& frames,
                                                          const std::vector<std::string>& folders,
                                                          const std::string& path,
                                                          const std::optional<std::string>& app) {
  auto resolved = road::resolve_member_path(computer, folders, path, true);
  if (!resolved) return std::unexpected(base::Refusal(resolved.error().sentence));
  if (auto guard = road::open_guard(computer, *resolved)) return std::unexpected(*guard);
  if (opens_risky_kind(computer.platform().installed_apps.get(), road::file_kind(resolved->native())))
    return std::unexpected(base::Refusal("guarded",
                                         "Opening this kind of file runs, installs or unpacks something on this "
                                         "computer, so dovrik does not open it."));
  auto info = computer.platform().files->info(*resolved, true);
  if (!info) return std::unexpected(base::Refusal("It is not reachable."));
  std::string kind = road::file_kind(resolved->native());
  // Documents of these three kinds may be folders on disk, so a folder of kind "pages" passes
  // while an ordinary folder is refused.
  if (!info->is_file() && !(info->is_folder() && (kind == "key" || kind == "pages" || kind == "numbers")))
    return std::unexpected(base::Refusal("That is a folder, not a file."));
  std::optional<fs::path> program;
  if (app) {
    program = program_of(computer, *app);
    if (!program) return std::unexpected(base::Refusal(member_files::kCouldNotOpen));
  }
  auto opened = member_files::open_with_app(computer, frames, *resolved, program, true);
  if (!opened) return std::unexpected(base::Refusal(opened.error().sentence));
  return OpenedFile{resolved->filename().string(), *opened};
}

base::Json computer_open_file(const shell::App& app, Computer& computer, frame::FrameRegistry& frames,
                              const std::string& path, const std::optional<std::string>& chosen) {
  // One copy of the settings serves the whole command, so the folders used after the picker closes
  // are those read before it opened.
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return command_answer(base::Refusal(kSwitchOnFirst));
  AppChoice choice = run_blocking(app, chosen);
  if (std::holds_alternative<NoAppChosen>(choice))
    return command_answer(base::Refusal("cancelled", "No app was chosen."));
  std::optional<std::string> named;
  if (auto* text = std::get_if<std::string>(&choice)) named = *text;
  auto opened = open_member_file(computer, frames, settings.folders, path, named);
  if (!opened) return command_answer(opened.error());
  base::Json out = base::Json::object();
  out["ok"] = true;
  out["name"] = opened->name;
  out["app"] = opened->app;
  return out;
}

std::expected<std::string, road::Refusal> open_app_by_name(Computer& computer, frame::FrameRegistry& frames,
                                                          const std::string& name) {
  // Path and link stay blank, which sends open_item down its app route; that route uses no
  // folders, hence the empty list.
  member_files::OpenRequest request;
  request.app = name;
  request.show = true;
  DOVRIK_TRY(answer, member_files::open_item(computer, frames, {}, request));
  if (const base::Json* opened = base::member(*answer, "opened"); opened != nullptr && opened->is_string())
    return opened->get<std::string>();
  return name;
}

base::Json open_app_answer(Computer& computer, frame::FrameRegistry& frames, const std::string& name) {
  if (!computer.is_switched_on()) return command_answer(base::Refusal("off", kSwitchOnFirst));
  auto opened = open_app_by_name(computer, frames, name);
  if (!opened) return command_answer(opened.error());
  base::Json out = base::Json::object();
  out["ok"] = true;
  out["name"] = *opened;
  return out;
}

std::expected<base::Json, base::Refusal> computer_open_app(const shell::App& app, std::shared_ptr<Computer> computer,
                                                           std::shared_ptr<frame::FrameRegistry> frames,
                                                           const std::string& name) {
  // The shared pointers are captured by value, so the work itself keeps the computer and the
  // registry alive.
  auto answer =
      app.runtime().wait_blocking([computer, frames, name] { return open_app_answer(*computer, *frames, name); });
  if (!answer) return std::unexpected(base::Refusal("The command could not run on this computer."));
  return std::move(*answer);
}

base::Json computer_openers(const Computer& computer, const std::string& path) {
  base::Json out = base::Json::object();
  out["ok"] = true;
  const auto& apps = computer.platform().installed_apps;
  out["apps"] = apps ? office::openers_for_file(*apps, path) : base::Json::array();
  return out;
}

}  // namespace dovrik::computer::commands
