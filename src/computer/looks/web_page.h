#pragma once
// Pictures of web pages as the browser of this computer draws them.
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::computer::looks {

// "file://" and the path with every byte but ASCII letters, digits and - . / : _ ~ written as %XX.
std::string page_address(std::string_view path);

// The browser's arguments: no window, no GPU, no extensions, a window of 1400 by 1000, the throw-away profile, and
// every request sent to a proxy that is not there, so that the page loads nothing but the file.
std::vector<std::string> browser_arguments(const std::string& profile, const std::string& screenshot,
                                           const std::string& address);

// The profile's preferences that block scripts.
inline constexpr std::string_view kNoScriptPreferences =
    R"({"profile":{"default_content_setting_values":{"javascript":2}}})";

}  // namespace dovrik::computer::looks
