#pragma once
// The hands' files the program carries among its resources, where their copies are laid, and the rewrites that
// put the member's pairing and the laying's version into them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/platform.h"

namespace dovrik::plugins {

// Where the add-in's pane lives; every mention of it in the carried manifest gets the pairing.
inline constexpr std::string_view kTaskPaneAddress = "https://dovrik.com/office/taskpane.html";
inline constexpr std::string_view kFigmaResources = "hands/figma";
inline constexpr std::string_view kOfficeManifestResource = "hands/office/manifest.xml";

// The bytes of a carried file, found by its path relative to the program's resource folder (the program's own
// folder). The error text says what failed: the folder, or the display path and the system's text.
std::expected<std::string, base::Refusal> read_hand_resource(const platform::Platform& platform,
                                                             std::string_view relative);

// The application data folder: the roaming folder joined with the program's identifier.
std::expected<std::filesystem::path, base::Refusal> hands_data_folder(const platform::KnownFolders& folders);
// Where the Figma plugin is laid: the application data folder's hands/figma.
std::expected<std::filesystem::path, base::Refusal> figma_plugin_folder(const platform::KnownFolders& folders);
// The laid plugin's manifest.json, whether or not it is there.
std::filesystem::path figma_manifest_path(const platform::KnownFolders& folders);

// Two parts of 1 to 128 ASCII letters, digits, "-" and "_", joined by one dot.
bool pairing_well_formed(std::string_view pairing);
// Every task pane address ends in "#pair=" and the pairing, any fragment it had dropped.
std::string pair_task_pane_url(std::string_view manifest, std::string_view pairing);
// The Version element as major.minor.days.seconds since 2026-01-01 00:00:00 UTC.
std::string rewrite_manifest_version(std::string_view manifest, std::int64_t now_seconds);
// The text without the whole lines from the one holding `start` to the one holding the `end` after it.
std::optional<std::string> cut_element_lines(std::string_view text, std::string_view start, std::string_view end);

}  // namespace dovrik::plugins
