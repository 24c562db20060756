#pragma once
// At every start the laid Figma plugin follows this copy of the program: each laid file that differs from the
// carried one is laid again, and the pairing the laid page holds is kept.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace dovrik::plugins {

// The carried manifest.json, code.js and ui.html, in that order; the error of the first that cannot be read.
std::expected<std::vector<std::pair<std::string, std::string>>, base::Refusal> carried_plugin_files(
    const platform::Platform& platform);

// None when no plugin is laid in `laid_folder`; else the names of the files laid again, or what failed. Holds
// `plugin_files` for its whole run.
std::optional<std::expected<std::vector<std::string>, base::Refusal>> refresh_figma_plugin(
    const platform::Platform& platform, const std::filesystem::path& laid_folder, std::mutex& plugin_files);

// The refresh of the plugin laid in the application data folder, and the log line it gives, if any.
std::optional<std::string> follow_laid_plugin(const platform::Platform& platform, std::mutex& plugin_files);

// Runs the follow on a blocking worker and logs its line with "[plugins] "; returns at once.
void spawn_plugin_follow(const shell::App& app, std::shared_ptr<std::mutex> plugin_files);

}  // namespace dovrik::plugins
