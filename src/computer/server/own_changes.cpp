/*
 * Shapes the answers of the member's own file commands and reports what was changed. item_answer
 * turns one result into its answer and gathers the change records in an array the caller holds;
 * that array is what report_own_change then sends from a spawned task.
 */
#include "computer/server/own_changes.h"

#include <algorithm>

#include "computer/road/answers.h"
#include "computer/server/notes.h"

namespace dovrik::computer::commands {

namespace fs = std::filesystem;
using base::Json;

Json switched_off() { return command_answer(base::Refusal(kSwitchOnFirst)); }

Json cancelled(std::string_view list) {
  Json out = Json::object();
  out["ok"] = true;
  out[std::string(list)] = Json::array();
  out["refused"] = Json::array();
  out["cancelled"] = true;
  return out;
}

// The smaller of the two counts keeps the end inside the vector: 250 paths give the first 200, 3
// paths give all 3.
std::vector<std::string> kept_paths(const std::vector<std::string>& paths) {
  return {paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), kMostPathsPerRun))};
}

// `answer` must be an object holding both "why" and "reason", since indexing a const JSON object
// cannot add a missing key.
Json refused_entry(const std::string& path, const Json& answer) {
  Json out = Json::object();
  out["path"] = path;
  out["why"] = answer["why"];
  out["reason"] = answer["reason"];
  return out;
}

std::string display(const Computer& computer, const fs::path& path) { return computer.display_path(path.native()); }

base::Refusal sentence_of(const base::Refusal& refusal) { return base::Refusal(refusal.sentence); }

Json item_answer(const ItemResult& result, Json& changes) {
  Json out = Json::object();
  if (!result) return command_answer(result.error());
  // A result without a record is still answered as done; it just adds nothing to the report.
  if (result->record) changes.push_back(*result->record);
  out["ok"] = true;
  out["path"] = result->path;
  return out;
}

void report_own_change(base::Runtime& runtime, const Computer& computer, const std::optional<std::string>& workspace,
                       std::string_view account, Json changes) {
  Config settings = computer.config_snapshot();
  if (!settings.pairing || !changes.is_array() || changes.empty()) return;
  server::ServerAccess access{settings.pairing->api, settings.pairing->token};
  // The task can outlive this call, so it owns all it uses; `account` is copied into a string
  // because the view's text may be gone by then. The lambda is mutable so that it can move its
  // captures on.
  runtime.spawn([access = std::move(access), machine = settings.machine, workspace, account = std::string(account),
                 changes = std::move(changes)](std::stop_token stop) mutable {
    server::tell_own(access, machine, std::move(changes), workspace, account, std::move(stop));
  });
}

}  // namespace dovrik::computer::commands
