#pragma once
// dovrik's development plugin run in an open Figma file the way the member would: Main menu → Plugins →
// Development → dovrik, after importing the laid manifest through the Development menu when Figma does not
// list it yet. The look and the press are jobs on one automation session each.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "computer/hands/office_hand.h"

namespace dovrik::computer::hands {

// Whether one of the windows shows the file and has its main menu button.
bool figma_window_ready(AutomationSession& session, const std::vector<ControlId>& windows, std::string_view file);
// Whether Figma shows the file in a window that is ready for menus.
bool look_at_figma_window(AutomationSession& session, std::string_view file, std::uint32_t pid);
// Main menu, Plugins, Development, each opened in turn in the window.
PressFailure open_figma_development_menu(AutomationSession& session, base::Clock& clock, ControlId window);
// Runs the plugin in the window that shows the file (Figma's first window for an empty name).
PressFailure import_figma_plugin(AutomationSession& session, base::Clock& clock, std::uint32_t pid,
                                 std::string_view file, const std::filesystem::path& manifest);

}  // namespace dovrik::computer::hands
