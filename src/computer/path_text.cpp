#include "computer/path_text.h"

#include <optional>

namespace dovrik::computer {
namespace {

struct Component {
  std::string_view text;
  std::size_t end;  // offset just past the component in the source text
};

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// A leading separator stands as its own first component, so that "/home" and "home" differ.
std::vector<Component> components(std::string_view path, bool skip_dots) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && is_path_separator(path[0])) {
    out.push_back({"/", 1});
    i = 1;
  }
  while (i < path.size()) {
    while (i < path.size() && is_path_separator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_path_separator(path[i])) ++i;
    if (i == start) break;
    std::string_view c = path.substr(start, i - start);
    if (skip_dots && c == "." && !out.empty()) continue;
    out.push_back({c, i});
  }
  return out;
}

bool same_component(std::string_view a, std::string_view b, bool first) {
  if (first && is_drive(a) && is_drive(b))
    return (a[0] | 0x20) == (b[0] | 0x20);
  return a == b;
}

bool begins_with(const std::vector<Component>& path, const std::vector<Component>& folder) {
  bool under = !folder.empty() && path.size() >= folder.size();
  for (std::size_t i = 0; under && i < folder.size(); ++i)
    under = same_component(path[i].text, folder[i].text, i == 0);
  return under;
}

}  // namespace

std::string_view without_long_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  return path;
}

bool same_path(std::string_view a, std::string_view b) {
  auto ca = components(a, true);
  auto cb = components(b, true);
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i)
    if (!same_component(ca[i].text, cb[i].text, i == 0)) return false;
  return true;
}

bool path_within(std::string_view path, std::string_view folder) {
  return begins_with(components(path, false), components(folder, false));
}

std::string display_path(std::string_view path, std::string_view home) {
  std::string_view p = without_long_prefix(path);
  std::string_view h = without_long_prefix(home);
  auto cp = components(p, false);
  auto ch = components(h, false);
  if (!begins_with(cp, ch)) return std::string(p);
  std::string_view rest = p.substr(cp[ch.size() - 1].end);
  while (!rest.empty() && is_path_separator(rest.front())) rest.remove_prefix(1);
  std::string out = "~/";
  for (char c : rest) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace dovrik::computer
