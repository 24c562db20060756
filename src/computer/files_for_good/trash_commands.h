#pragma once
// The member's trash command from the page: the items go to the Recycle Bin once the member agrees.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/computer.h"
#include "computer/server/own_changes.h"
#include "shell/app.h"

namespace dovrik::computer::commands {

inline constexpr std::chrono::seconds kTrashQuestionTimeOut{120};

ItemResult trash_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text);
bool trash_question(const shell::App& app, const std::string& title, const std::string& message,
                    std::string_view bin_name);
base::Json computer_trash(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                          const std::optional<std::string>& workspace);

}  // namespace dovrik::computer::commands
