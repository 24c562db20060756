#pragma once
// The member's own file commands from the page: move, reveal, rename, new folder and list. They reach
// only what the agent may reach, and report what they changed to the server as the member's own work.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "computer/computer.h"
#include "computer/server/own_changes.h"
#include "shell/app.h"

namespace dovrik::computer::commands {

ItemResult move_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text,
                    std::string_view destination);
ItemResult rename_item(Computer& computer, const std::vector<std::string>& folders, std::string_view path,
                       std::string_view name);
ItemResult make_folder(Computer& computer, const std::vector<std::string>& folders, std::string_view parent,
                       std::string_view name);

std::optional<std::filesystem::path> choose_destination(const shell::App& app);

base::Json computer_move(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                         const std::optional<std::string>& to, const std::optional<std::string>& workspace);
base::Json computer_reveal(Computer& computer, const std::string& path);
base::Json computer_rename(const shell::App& app, Computer& computer, const std::string& path, const std::string& name,
                           const std::optional<std::string>& workspace);
base::Json computer_new_folder(Computer& computer, const std::string& parent, const std::string& name);
base::Json computer_list(Computer& computer, const std::string& path);

}  // namespace dovrik::computer::commands
