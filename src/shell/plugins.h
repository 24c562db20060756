#pragma once
// The shell's plugins: each starts when the application is built, in the order it was added.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/app.h"

namespace dovrik::shell {

// The deep-link plugin's notification: a JSON list of the URLs of one start.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Managed by the deep-link plugin: the URL schemes the application claims (its context's "deep-link" settings).
struct DeepLinks {
  std::vector<std::string> schemes;
  bool is_deep_link(std::string_view text) const;
  // A command line of the program path and exactly one URL of a claimed scheme raises the notification.
  void handle_cli_args(const App& app, const std::vector<std::string>& args) const;
};

// Managed by the start-at-login plugin: the arguments a start at login carries.
struct Autostart {
  std::vector<std::string> args;
};

// Managed by the updater plugin: its settings from the context.
struct UpdaterSettings {
  base::Json settings;
};

using SecondStartHandler =
    std::function<void(const App& app, std::vector<std::string> args, std::filesystem::path working_folder)>;

// A later start hands its command line here and ends; `on_second` runs on the event loop's thread.
Plugin single_instance_plugin(SecondStartHandler on_second);
// Opening of URLs and paths; no page script is added for clicked links.
Plugin opener_plugin();
Plugin deep_link_plugin();
Plugin updater_plugin();
Plugin dialog_plugin();
Plugin autostart_plugin(std::vector<std::string> launcher_args);

}  // namespace dovrik::shell
