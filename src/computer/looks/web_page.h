#pragma once
// Pictures of web pages as the browser of this computer draws them.
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::computer::looks {

// The address of a page's own, under which its bytes are served to the browser: no file of this computer and no
// other site is reached from it.
inline constexpr std::string_view kPageOrigin = "https://look.invalid";
// The origin, "/" and the file's name with every byte but ASCII letters, digits and - . _ ~ written as %XX.
std::string page_address(std::string_view name);

// The browser's arguments: no window, no GPU, no extensions, a window of 1400 by 1000, and none of its own
// requests to the network.
std::vector<std::string> browser_arguments();

// The profile's preferences that block scripts.
inline constexpr std::string_view kNoScriptPreferences =
    R"({"profile":{"default_content_setting_values":{"javascript":2}}})";

}  // namespace dovrik::computer::looks
