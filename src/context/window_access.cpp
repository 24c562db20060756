/*
 * Decides which shell and program commands a page may call, by command name, window label and page
 * address. build_window_access fills the table once for a site's domain, and grants_for looks each
 * call up in it. A call passes when no denial matches its origin and some grant matches both
 * origin and label. The built table holds only remote sources and leaves app_commands_need_grant
 * on, so it lets no local page through.
 */
#include "context/window_access.h"

#include <fmt/format.h>

#include "base/refusal.h"
#include "base/try.h"
#include "context/acl.h"

namespace dovrik::context {
namespace {

// The shell commands the site's pages use, under their invoke names.
constexpr std::string_view kMainShellCommands[] = {
    "plugin:deep-link|get_current",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|start_dragging",
    "plugin:window|theme", "plugin:window|title",
};
// Granted to both windows.
constexpr std::string_view kSharedCommands[] = {"plugin:app|version", "resident_status"};
// The glance window's own.
constexpr std::string_view kGlanceOnlyCommand = "resident_open";

// Shell commands are told apart by their "plugin:" prefix alone; a name without it counts as the
// program's own.
bool is_app_command(std::string_view command) { return !command.starts_with("plugin:"); }

bool is_shared(std::string_view command) {
  for (auto shared : kSharedCommands)
    if (command == shared) return true;
  return false;
}

}  // namespace

// A local source ignores any pattern. A remote one needs both a parsed address and a pattern, so
// an address that failed to parse matches nothing.
bool GrantSource::matches(const PageOrigin& origin) const {
  if (local) return origin.local;
  return !origin.local && origin.url && pattern && pattern->matches(*origin.url);
}

// An empty list and no value differ: the first allows the call without a specific grant, the
// second refuses it. The returned pointers lead into this table and hold only while it lives and
// its grant lists stay unchanged.
std::optional<std::vector<const CommandGrant*>> WindowAccess::grants_for(std::string_view command,
                                                                         std::string_view window,
                                                                         std::string_view webview,
                                                                         const PageOrigin& origin) const {
  // Denials come first so that a matching one overrides every grant. Only the origin is compared
  // here; the labels of a denied entry play no part.
  if (auto it = denied.find(command); it != denied.end())
    for (const auto& grant : it->second)
      if (grant.source.matches(origin)) return std::nullopt;
  if (!app_commands_need_grant && origin.local && is_app_command(command))
    return std::vector<const CommandGrant*>{};
  auto it = allowed.find(command);
  if (it == allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> kept;
  for (const auto& grant : it->second) {
    if (!grant.source.matches(origin)) continue;
    bool labelled = false;
    // One match in either list is enough, and a grant with both lists empty lets nobody in.
    for (const auto& p : grant.webview_patterns) labelled = labelled || p.matches(webview);
    for (const auto& p : grant.window_patterns) labelled = labelled || p.matches(window);
    if (labelled) kept.push_back(&grant);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::expected<WindowAccess, base::Refusal> build_window_access(std::string_view domain) {
  DOVRIK_TRY(www, UrlPattern::parse(fmt::format("https://www.{}/*", domain)));
  DOVRIK_TRY(bare, UrlPattern::parse(fmt::format("https://{}/*", domain)));

  WindowAccess access;
  // Adds two grants for a command, one for the www host and one for the bare host, both tied to
  // the given window label.
  auto grant = [&](std::string_view command, std::string_view window) -> std::expected<void, base::Refusal> {
    DOVRIK_TRY(label, LabelPattern::parse(window));
    auto& list = access.allowed[std::string(command)];
    for (const auto* pattern : {&*www, &*bare}) {
      // The reference is taken afresh on each turn, because the next emplace_back may move the
      // list's elements.
      CommandGrant& g = list.emplace_back();
      g.source.pattern = *pattern;
      g.window_patterns.push_back(*label);
    }
    return {};
  };
  // Starts as success and keeps the first failure; the tests of done below then skip the remaining
  // grants.
  std::expected<void, base::Refusal> done;
  // Shared commands are left to the loop below, which would otherwise add a second pair of grants
  // for "main", and the glance window's command must not reach "main".
  for (auto command : own_commands())
    if (done && command != kGlanceOnlyCommand && !is_shared(command)) done = grant(command, "main");
  for (auto command : kMainShellCommands)
    if (done) done = grant(command, "main");
  for (auto command : kSharedCommands)
    for (auto window : {"main", "glance"})
      if (done) done = grant(command, window);
  if (done) done = grant(kGlanceOnlyCommand, "glance");
  DOVRIK_TRY_DO(done);
  return access;
}

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace dovrik::context
