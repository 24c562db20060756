#pragma once
// Text rules over paths that hold for Windows paths ("C:\Users\ana", "\\?\D:\x") and this machine's alike.
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::computer {

inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// Drops a leading "\\?\" when the text begins with it.
std::string_view without_long_prefix(std::string_view path);

// Both are compared component by component with either separator; doubled and final separators do not
// count, a "." component is skipped unless it is the first, a drive letter ignores letter case, every
// other component must have the same bytes.
bool same_path(std::string_view a, std::string_view b);

// Whether `path` is `prefix` or lies inside it, compared component by component as same_path does
// ("/home/ana/Docs" holds "/home/ana/Docs/a" but not "/home/ana/Docs2"). A prefix without any
// component holds nothing.
bool path_starts_with(std::string_view path, std::string_view prefix);

// The names of the path's components in order, without its root and separators ("\\?\C:\a" gives
// "?", "C:", "a").
std::vector<std::string_view> path_names(std::string_view path);

// The member-facing form: "~/" and forward slashes under `home`; otherwise the path without "\\?\".
std::string display_path(std::string_view path, std::string_view home);

}  // namespace dovrik::computer
