#pragma once
// The cloud-folder roots this program registers, one per workspace folder, kept by the service across runs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud_files.h"

namespace dovrik::computer::finder {

struct RegisteredRoot {
  std::string workspace;
  std::filesystem::path folder;  // empty when the service does not give it
};

// The program's roots in the service's order, whoever's account they name; empty when they cannot be listed.
std::vector<RegisteredRoot> list_sync_roots(platform::CloudFiles& cloud);
// "dovrik!<account>!<workspace>"; none when the account cannot be had.
std::optional<std::string> sync_root_id(platform::CloudFiles& cloud, std::string_view workspace);
// Always for this user's account; a failure changes nothing and is not told.
void unregister_sync_root(platform::CloudFiles& cloud, std::string_view workspace);
// A placeholder whose content is all on the server: nothing of the member's is lost when it goes.
bool synced_placeholder(platform::CloudFiles& cloud, const std::filesystem::path& file);
// Unregisters every root of the program and cleans its folder and place file, for a start with --remove-places.
void remove_sync_roots(platform::CloudFiles& cloud, const std::filesystem::path& base,
                       const std::filesystem::path& data_folder);

}  // namespace dovrik::computer::finder
