/*
 * Finds, names and removes the cloud-folder roots whose ids begin with the program's prefix.
 * Listing turns each id into a workspace and its folder; removal walks that list, unregisters each
 * workspace's root, then hands the folder and the place file to clean_place, with
 * synced_placeholder as its test for files.
 */
#include "computer/finder/sync_roots.h"

#include <fmt/format.h>

#include "computer/finder/place_file.h"
#include "computer/finder/place_names.h"

namespace dovrik::computer::finder {
namespace {

constexpr std::string_view kRootPrefix = "dovrik!";

}  // namespace

std::vector<RegisteredRoot> list_sync_roots(platform::CloudFiles& cloud) {
  std::vector<RegisteredRoot> out;
  auto roots = cloud.current_sync_roots();
  if (!roots) return out;
  for (const auto& root : *roots) {
    std::string_view id = root.id;
    if (!id.starts_with(kRootPrefix)) continue;
    auto rest = id.substr(kRootPrefix.size());
    // The first '!' after the prefix ends the account: "dovrik!ann!team" leaves "ann!team" and
    // gives "team". A later '!' stays in the workspace, and an id without this second mark is
    // skipped.
    auto bang = rest.find('!');
    if (bang == std::string_view::npos) continue;
    out.push_back({std::string(rest.substr(bang + 1)), root.folder});
  }
  return out;
}

std::optional<std::string> sync_root_id(platform::CloudFiles& cloud, std::string_view workspace) {
  auto account = cloud.account();
  if (!account) return std::nullopt;
  return fmt::format("{}{}!{}", kRootPrefix, *account, workspace);
}

void unregister_sync_root(platform::CloudFiles& cloud, std::string_view workspace) {
  if (auto id = sync_root_id(cloud, workspace)) (void)cloud.unregister_sync_root(*id);
}

bool synced_placeholder(platform::CloudFiles& cloud, const std::filesystem::path& file) {
  auto state = cloud.placeholder_state(file);
  // A file that is no placeholder fails whatever its sync state.
  return state.placeholder && (state.in_sync || !state.has_data());
}

void remove_sync_roots(platform::CloudFiles& cloud, const std::filesystem::path& base,
                       const std::filesystem::path& data_folder) {
  for (const auto& root : list_sync_roots(cloud)) {
    unregister_sync_root(cloud, root.workspace);
    clean_place(base, root.folder, [&](const std::filesystem::path& f) { return synced_placeholder(cloud, f); },
                place_file_path(data_folder, root.workspace));
  }
}

}  // namespace dovrik::computer::finder
