#pragma once
// The member's own file commands from the page: trash, move, reveal, rename, new folder and list. They reach
// only what the agent may reach, and report what they changed to the server as the member's own work.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::commands {

inline constexpr std::size_t kMostPathsPerRun = 200;
inline constexpr std::string_view kSwitchOnFirst = "Switch on This computer in the dovrik app first.";
inline constexpr std::chrono::seconds kTrashQuestionTimeOut{120};

// One path done: its member-facing path and, for a plain file, the record of the change.
struct ItemDone {
  std::string path;
  std::optional<base::Json> record;
};
using ItemResult = std::expected<ItemDone, base::Refusal>;

// The item's answer object; a done item's record joins `changes`.
base::Json item_answer(const ItemResult& result, base::Json& changes);

// Tells the server, in a task of its own, what the member changed; nothing when unpaired or nothing changed.
void report_own_change(base::Runtime& runtime, const Computer& computer, const std::optional<std::string>& workspace,
                       std::string_view account, base::Json changes);

ItemResult trash_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text);
ItemResult move_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text,
                    std::string_view destination);
ItemResult rename_item(Computer& computer, const std::vector<std::string>& folders, std::string_view path,
                       std::string_view name);
ItemResult make_folder(Computer& computer, const std::vector<std::string>& folders, std::string_view parent,
                       std::string_view name);

bool trash_question(const shell::App& app, const std::string& title, const std::string& message,
                    std::string_view bin_name);
std::optional<std::filesystem::path> choose_destination(const shell::App& app);

base::Json computer_trash(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                          const std::optional<std::string>& workspace);
base::Json computer_move(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                         const std::optional<std::string>& to, const std::optional<std::string>& workspace);
base::Json computer_reveal(Computer& computer, const std::string& path);
base::Json computer_rename(const shell::App& app, Computer& computer, const std::string& path, const std::string& name,
                           const std::optional<std::string>& workspace);
base::Json computer_new_folder(Computer& computer, const std::string& parent, const std::string& name);
base::Json computer_list(Computer& computer, const std::string& path);

}  // namespace dovrik::computer::commands
