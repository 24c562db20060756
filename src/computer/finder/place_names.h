#pragma once
// Folder names of the workspace folders, the names never synced, and the clean-up of a folder that is no
// longer a workspace folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dovrik::computer::finder {

// The home folder joined with "dovrik"; every workspace folder lies directly in it.
std::filesystem::path places_base_folder(const std::filesystem::path& home);

// A folder name the file systems of every platform can hold, made from the workspace's name; never empty.
std::string place_folder_name(std::string_view name);
// Whether a file or folder may be called `name` on every platform the workspace reaches.
bool is_usable_name(std::string_view name);
// Names that are never synced: system litter, lock and temporary files of apps.
bool is_ignored_name(std::string_view name);
// Names the clean-up may delete: system litter and office lock files, nothing that may be the member's work.
bool is_disposable_name(std::string_view name);

// Whether `path` is `base` or lies inside it, compared component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& base);

// Tells whether a file is a placeholder whose content is all on the server.
using SyncedPlaceholder = std::function<bool(const std::filesystem::path&)>;

// Removes a folder of `base` that holds nothing of the member's, then `base` when it is left empty. Where
// something of the member's is there, only the litter and lock files go. Links are never followed.
void clean_place_folder(const std::filesystem::path& base, const std::filesystem::path& folder,
                        const SyncedPlaceholder& synced = {});
// The same, and when the folder is gone its place file goes too: kept, it would make every file of the next
// folder shown for the workspace look deleted.
void clean_place(const std::filesystem::path& base, const std::filesystem::path& folder,
                 const SyncedPlaceholder& synced, const std::optional<std::filesystem::path>& place_file);

}  // namespace dovrik::computer::finder
