#pragma once
// The laid Figma plugin in Figma's own list of development plugins ("localFileExtensions" of its settings.json),
// and the member's pairing written into the plugin's page.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/refusal.h"
#include "platform/platform.h"

namespace dovrik::plugins {

inline constexpr std::string_view kFigmaBundle = "com.figma.Desktop";
inline constexpr std::string_view kFigmaPluginId = "dovrik-figma-plugin";

// Figma's settings.json: its folder in the roaming application data folder.
std::filesystem::path figma_settings_path(const platform::KnownFolders& folders);

// Whether Figma's list holds a manifest entry of the dovrik plugin, wherever its files lie.
bool figma_plugin_listed(platform::FileWrites& writes, const std::filesystem::path& settings);

// The same for every poll: settled settings are read again only once the file's time or size moved, so a poll
// costs a look at the file, not a read and parse of it.
class FigmaListingWatch {
 public:
  bool listed(platform::FileWrites& writes, const std::filesystem::path& settings);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> seen_;
  bool listed_ = false;
};

enum class FigmaListing { written, already_listed, figma_running };

// Lists the plugin laid in `laid_folder`, replacing dovrik's earlier listing whole. Touches nothing while Figma
// runs, and replaces settings.json only with a file made whole beside it, only when it read as Figma's settings.
// The error is the sentence that says why nothing changed.
std::expected<FigmaListing, base::Refusal> register_figma_plugin(const platform::Platform& platform,
                                                                 const std::filesystem::path& settings,
                                                                 const std::filesystem::path& laid_folder);

// Whether a process of the app of this bundle identifier runs, with a window or without; only Figma's is known.
bool bundle_app_running(const platform::Programs* programs, std::string_view bundle);

// The page with the pairing written into its placeholder; false when it has none or is not UTF-8.
std::pair<std::string, bool> inject_pairing(std::string_view page, std::string_view pairing);

// The list of settings.json; none when it cannot be read, is not JSON or has no such array.
std::optional<base::Json> local_file_extensions(platform::FileWrites& writes,
                                                const std::filesystem::path& settings);
bool names_laid_file(const base::Json& entry, const std::filesystem::path& laid_folder, std::string_view name);
std::string laid_file_text(const std::filesystem::path& laid_folder, std::string_view name);

}  // namespace dovrik::plugins
