#pragma once
// The commands with which the member's page opens files and apps of This computer and lists the apps
// offered for a file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "computer/road/refusal.h"
#include "computer/member_files/file_commands.h"
#include "computer/computer.h"
#include "shell/app.h"
#include "shell/dialogs.h"

namespace dovrik::computer::frame {
class FrameRegistry;
}

namespace dovrik::computer::commands {

// What the member's `app` argument settles to: the app this computer opens the kind with, an app (a name
// or a program's path), or nothing chosen.
struct NoApp {};
struct NoAppChosen {};
using AppChoice = std::variant<NoApp, std::string, NoAppChosen>;

AppChoice run_blocking(const shell::App& app, const std::optional<std::string>& chosen);
// A page's app text as a program: a path must be an existing program; a name is looked up.
std::optional<std::filesystem::path> program_of(const Computer& computer, const std::string& app);

struct OpenedFile {
  std::string name;
  std::string app;
};
// `frames` learns that an app brought forward is the program's doing.
std::expected<OpenedFile, base::Refusal> open_member_file(Computer& computer, frame::FrameRegistry& frames,
                                                          const std::vector<std::string>& folders,
                                                          const std::string& path,
                                                          const std::optional<std::string>& app);

base::Json computer_open_file(const shell::App& app, Computer& computer, frame::FrameRegistry& frames,
                              const std::string& path, const std::optional<std::string>& chosen);
std::expected<std::string, road::Refusal> open_app_by_name(Computer& computer, frame::FrameRegistry& frames,
                                                          const std::string& name);
base::Json open_app_answer(Computer& computer, frame::FrameRegistry& frames, const std::string& name);
std::expected<base::Json, base::Refusal> computer_open_app(const shell::App& app, std::shared_ptr<Computer> computer,
                                                           std::shared_ptr<frame::FrameRegistry> frames,
                                                           const std::string& name);
base::Json computer_openers(const Computer& computer, const std::string& path);

}  // namespace dovrik::computer::commands
