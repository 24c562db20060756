/*
 * Compares and shortens paths as text, without asking the file system. Each path is cut into
 * components that are views into the caller's string, so comparison works on lists of pieces and
 * both separators count alike. Comparing skips later "." components, while listing names and
 * shortening for display keep them. A view handed back stays valid only as long as the text it was
 * cut from.
 */
#include "computer/path_text.h"

#include <optional>

namespace dovrik::computer {
namespace {

struct Component {
  std::string_view text;
  std::size_t end;  // offset just past the component in the source text
};

// Exactly a letter and a colon: "C:" passes, "C:x" and "1:" do not.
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
    // A "." is dropped once something stands before it: "/a/./b" gives "/", "a", "b", while "./a"
    // keeps its dot.
    if (skip_dots && c == "." && !out.empty()) continue;
    out.push_back({c, i});
  }
  return out;
}

// A drive letter stands first, or third behind the long-path prefix ("/", "?").
bool is_drive_position(const std::vector<Component>& c, std::size_t i) {
  return i == 0 || (i == 2 && c[0].text == "/" && c[1].text == "?");
}

bool same_component(const std::vector<Component>& ca, const std::vector<Component>& cb, std::size_t i) {
  std::string_view a = ca[i].text, b = cb[i].text;
  // Setting bit 0x20 turns 'C' (0x43) into 'c' (0x63); is_drive has already made sure that both
  // are letters.
  if (is_drive_position(ca, i) && is_drive_position(cb, i) && is_drive(a) && is_drive(b))
    return (a[0] | 0x20) == (b[0] | 0x20);
  return a == b;
}

// The caller must have checked that both lists hold at least `count` components.
bool same_leading(const std::vector<Component>& ca, const std::vector<Component>& cb, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!same_component(ca, cb, i)) return false;
  return true;
}

}  // namespace

std::string_view without_long_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  return path;
}

bool same_path(std::string_view a, std::string_view b) {
  auto ca = components(a, true);
  auto cb = components(b, true);
  return ca.size() == cb.size() && same_leading(ca, cb, ca.size());
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  auto cp = components(path, true);
  auto cx = components(prefix, true);
  return !cx.empty() && cp.size() >= cx.size() && same_leading(cp, cx, cx.size());
}

std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> out;
  for (const auto& c : components(path, false))
    if (c.text != "/") out.push_back(c.text);
  return out;
}

std::string display_path(std::string_view path, std::string_view home) {
  std::string_view p = without_long_prefix(path);
  std::string_view h = without_long_prefix(home);
  auto cp = components(p, false);
  auto ch = components(h, false);
  bool under = !ch.empty() && cp.size() >= ch.size() && same_leading(cp, ch, ch.size());
  if (!under) return std::string(p);
  // `end` of the last shared component marks where the remainder starts: home "/home/ana" ends at
  // 9 in "/home/ana/x", which leaves "/x" and so gives "~/x".
  std::string_view rest = p.substr(cp[ch.size() - 1].end);
  while (!rest.empty() && is_path_separator(rest.front())) rest.remove_prefix(1);
  std::string out = "~/";
  for (char c : rest) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace dovrik::computer
