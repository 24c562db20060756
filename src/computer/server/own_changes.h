#pragma once
// What the member's own file commands from the page share: their bound, their answers, and the report of what
// they changed, told to the server as the member's own work.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "base/runtime.h"
#include "computer/computer.h"

namespace dovrik::computer::commands {

inline constexpr std::size_t kMostPathsPerRun = 200;
inline constexpr std::string_view kSwitchOnFirst = "Switch on This computer in the dovrik app first.";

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

// The answer of a command while This computer is switched off.
base::Json switched_off();
// The answer of a run the member called off: nothing in `list`, nothing refused.
base::Json cancelled(std::string_view list);
// The first paths of a run, up to the bound.
std::vector<std::string> kept_paths(const std::vector<std::string>& paths);
// A refused path's entry in the run's answer.
base::Json refused_entry(const std::string& path, const base::Json& answer);
// An act's refusal as these commands answer it: the sentence under the general word, as the page knows no
// other word from them.
base::Refusal sentence_of(const base::Refusal& refusal);
std::string display(const Computer& computer, const std::filesystem::path& path);

}  // namespace dovrik::computer::commands
