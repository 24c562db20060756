/*
 * Answers the settings page about coding folders, giving the agent's state and the folder lists,
 * and changing what a folder is granted. Slow work, such as asking the member, runs on the
 * runtime's blocking workers while the command waits. Taking rights away goes together with
 * stop_in, which ends sessions with the reason taken_back. The lists in an answer come from a
 * snapshot read after the change, so they show its effect.
 */
#include "computer/code/coding_commands.h"

#include "computer/code/agents.h"
#include "computer/code/coding_acts.h"
#include "computer/settings_changes.h"

namespace dovrik::computer::commands {
namespace {

base::Json display_list(const Computer& computer, const std::vector<std::string>& list) {
  base::Json out = base::Json::array();
  for (const std::string& entry : list) out.push_back(computer.display_path(entry));
  return out;
}

void stop_in(const shell::App& app, std::string_view folder) {
  code::stop_coding_sessions(app, std::string(folder), code::EndReason::taken_back);
}

}  // namespace

base::Json computer_coding(const shell::App& app, Computer& computer) {
  std::optional<base::Json> agent;
  // With no coding state, or when the job fails, the agent stays none and is answered as JSON
  // null.
  if (auto coding = app.state<code::Coding>())
    agent = app.runtime().wait_blocking([coding] { return code::coding_agent_state(*coding); }).value_or(std::nullopt);
  Config settings = computer.config_snapshot();
  base::Json out = base::Json::object();
  out["agent"] = agent ? *agent : base::Json();
  out["folders"] = display_list(computer, settings.coding);
  out["full"] = display_list(computer, settings.coding_full);
  return out;
}

std::expected<base::Json, base::Refusal> computer_coding_full(const shell::App& app, Computer& computer,
                                                              const std::string& folder, bool on) {
  bool given = false;
  if (!on) {
    remove_coding_full_folder(computer, folder, [&](std::string_view f) { stop_in(app, f); });
  } else {
    auto coding = app.state<code::Coding>();
    if (!coding) return std::unexpected(base::Refusal("Coding agents are not reached on this computer yet."));
    auto asked =
        app.runtime().wait_blocking([app, coding, folder] { return code::ask_full_control(app, *coding, folder); });
    // Two layers are unwrapped here: an empty value means the job gave no answer, an error inside
    // it is a refusal to pass on, and the bool below both is the member's choice.
    if (!asked) return std::unexpected(base::Refusal("The question could not be asked."));
    if (!*asked) return std::unexpected(asked->error());
    given = **asked;
  }
  base::Json out = base::Json::object();
  out["given"] = given;
  out["folders"] = display_list(computer, computer.config_snapshot().coding);
  out["full"] = display_list(computer, computer.config_snapshot().coding_full);
  return out;
}

base::Json computer_forget_coding(const shell::App& app, Computer& computer, const std::string& folder) {
  std::string key = folder_key(folder);
  computer.change_settings([&](Config& cfg) {
    // The page is shown display paths, so an entry matches by its stored text or by its display
    // form.
    auto matches = [&](const std::string& e) { return e == key || computer.display_path(e) == key; };
    std::erase_if(cfg.coding, matches);
    std::erase_if(cfg.coding_full, matches);
  });
  // Follows the settings change, so a run beginning meanwhile no longer finds the folder listed.
  stop_in(app, folder);
  base::Json out = base::Json::object();
  out["folders"] = display_list(computer, computer.config_snapshot().coding);
  return out;
}

}  // namespace dovrik::computer::commands
