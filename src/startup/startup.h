#pragma once
// The program's entry and start-up: the shell's assembly, the setup step, the exit steps and the callbacks
// through which later starts reach the running copy.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "computer/commands/settings_commands.h"
#include "shell/app.h"
#include "shell/window.h"

namespace dovrik::startup {

inline constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The whole program: `--remove-places` alone, or a normal start that runs until the loop ends. Answers the
// process's exit code. `services` is called only for a normal start.
// `removal` gives the platform that `--remove-places` works on; nothing is removed without it.
int main_entry(const std::vector<std::string>& args, const std::function<shell::Services()>& services,
               const std::function<platform::Platform()>& removal = {});

// The builder with its plugins, command dispatch, managed states and setup step, in that order.
shell::Builder make_builder(computer::commands::CommandContext context = {});

std::expected<void, base::Refusal> setup(const shell::App& app);
// The desktop entry that takes the program's links (dovrik:...) and the program's icon, where they are missing.
void lay_program_entry(const shell::App& app);
// Every invocation is checked against the context's access tables before the dispatch sees it; a name that no
// command table knows is not found.
void install_access_check(const shell::App& app);
// Builds the Computer from computer.json, shares it as managed state and starts what lives beside it.
void start_computer(const shell::App& app);
// The run-event handler: on exit, the exit steps.
void on_run_event(const shell::App& app, shell::RunEvent event);
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::filesystem::path working_folder);
// One notification of the deep-link plugin: a JSON list of URLs; anything else is ignored.
void on_deep_link(const shell::App& app, const base::Json& urls);

// The address of the member's web interface and the main window built for it.
std::string app_url();
shell::WindowSpec main_window_spec(bool hidden);

}  // namespace dovrik::startup
