#pragma once
// The commands with which the member's page shows and changes the settings of This computer.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "computer/computer.h"
#include "shell/app.h"
#include "shell/dialogs.h"

namespace dovrik::computer::commands {

// What runs once the member has switched This computer on.
using SwitchedOnStep = std::function<void(const shell::App& app)>;

// What the commands take from the build and the start-up; a test may point the server address at its own server.
struct CommandContext {
  std::string server_address = DOVRIK_SERVER_ADDRESS;  // the one server computer_pair accepts
  std::string token_prefix = "dk_";                     // every pairing token begins with it
  SwitchedOnStep switched_on;
};

base::Json computer_status(Computer& computer);
base::Json computer_pair(const CommandContext& context, Computer& computer, const std::string& token,
                         const std::string& api, const std::string& user);
base::Json computer_set_enabled(const shell::App& app, Computer& computer, bool enabled,
                                const SwitchedOnStep& switched_on = {});
base::Json computer_add_folder(const shell::App& app, Computer& computer);
base::Json computer_never_app(const shell::App& app, Computer& computer, const std::string& app_name, bool never);
base::Json computer_remove_folder(Computer& computer, const std::string& folder);
base::Json computer_servers(Computer& computer);
base::Json computer_remove_server(Computer& computer, const std::string& address);
base::Json computer_full_disk_access(Computer& computer);
base::Json computer_open_privacy(Computer& computer, const std::string& pane);

// Switches This computer on (after the member allows it) or off; answers whether it is on afterwards.
// Blocks while the member is asked, so it runs in a task. `unsaved` takes the system's error text when the
// change could not be saved. `switched_on` runs once it has been switched on.
bool switch_computer(const shell::App& app, Computer& computer, bool on, std::optional<std::string>* unsaved = nullptr,
                     const SwitchedOnStep& switched_on = {});
bool switch_on_question(const shell::App& app);
bool app_back_question(const shell::App& app, const std::string& title, const std::string& message);
std::optional<shell::Picked> choose_folder_to_grant(const shell::App& app);

}  // namespace dovrik::computer::commands
