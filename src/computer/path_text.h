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

// True when `path` begins with every component of `folder` (it is the folder or lies inside it), compared as
// `same_path` compares components but with no component skipped.
bool path_within(std::string_view path, std::string_view folder);

// The member-facing form: "~/" and forward slashes under `home`; otherwise the path without "\\?\".
std::string display_path(std::string_view path, std::string_view home);

}  // namespace dovrik::computer
