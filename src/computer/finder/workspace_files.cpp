/*
 * Decides which workspace files may be opened on this computer and finds them through
 * locate_workspace_entry. The choice of joiner carries the rule: one only maps the path into the
 * folder, the other also tests the kind and name first.
 */
#include "computer/finder/workspace_files.h"

#include "computer/computer.h"
#include "computer/finder/finder.h"
#include "computer/finder/workspace_entry.h"
#include "computer/risky_kinds.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer::finder {

bool may_open_workspace_file(std::string_view entry) {
  // Only whether the entry can be mapped matters here, so any folder serves and the path is
  // dropped.
  if (!workspace_path_on_disk("/", entry)) return false;
  const std::string kind = road::file_kind(entry);
  if (is_risky_kind(kind) || kind == "numbers" || kind == "pages" || kind == "key") return false;
  // Only the last part of the path counts: "a/_b.txt" is refused, "_a/b.txt" is not. Without a
  // slash, rfind gives npos, and adding 1 wraps to 0, so the whole entry is tested.
  return !entry.substr(entry.rfind('/') + 1).starts_with('_');
}

std::optional<std::filesystem::path> local_workspace_file(const std::filesystem::path& folder, std::string_view entry) {
  if (!may_open_workspace_file(entry)) return std::nullopt;
  return workspace_path_on_disk(folder, entry);
}

std::expected<std::filesystem::path, base::Refusal> locate_workspace_file(base::Runtime& runtime,
                                                                          const Computer& computer, FinderState& state,
                                                                          std::string_view workspace,
                                                                          std::string_view entry, bool in_folder,
                                                                          std::stop_token stop) {
  const EntryJoiner joiner = in_folder ? EntryJoiner(workspace_path_on_disk) : EntryJoiner(local_workspace_file);
  return locate_workspace_entry(runtime, computer.config_snapshot().pairing.value_or(Pairing{}), workspace, entry,
                                state, joiner, std::move(stop));
}

}  // namespace dovrik::computer::finder
