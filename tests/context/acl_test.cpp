/*
 * Pins down the access-control map: which manifests it holds, which permissions each offers and
 * which of them its default set grants. The tests read one shared map, mostly as tables of
 * expected counts, names and orders, so adding or removing a command means changing several
 * numbers together. Most permissions come in pairs, one allowing and one denying a single command,
 * and the tests check that rule along with its exceptions. The core manifest has no permissions of
 * its own; its default set points at the defaults of other manifests, which resolve_set follows to
 * the commands behind them.
 */
#include "context/acl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace dovrik::context {
namespace {

// Built on first use and kept until the program ends, so references taken from it stay valid in
// every test. It is const because the tests share it.
const AccessControlMap& acl() {
  static const AccessControlMap map = access_control_map();
  return map;
}

// Keys come out in the map's own iteration order, which lets a caller check the order as well as
// the content.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  return keys;
}

// The commands a set allows, following "key:set" members into other manifests.
void resolve_set(const ManifestRecord& manifest, const PermissionSetRecord& set,
                 std::vector<std::string>& commands) {
  for (const auto& member : set.permissions) {
    // The last colon splits the member: "core:path:default" gives the manifest "core:path" and the
    // set "default". Splitting at the first would look up "core" instead. A member without a colon
    // is a permission of the manifest at hand.
    if (auto colon = member.rfind(':'); colon != std::string::npos) {
      const auto& other = acl().at(member.substr(0, colon));
      // A fatal assertion needs a function returning void, which is why the commands are collected
      // through a parameter. It leaves only this call, not the calls above it.
      ASSERT_EQ(member.substr(colon + 1), "default");
      // The recursion has no guard against cycles. It ends because the sets that core points at
      // name only permissions of their own manifests.
      resolve_set(other, *other.default_set, commands);
      continue;
    }
    // at() throws for a name the manifest lacks, so a set naming an unknown permission fails the
    // test.
    const auto& p = manifest.permissions.at(member);
    commands.insert(commands.end(), p.allowed_commands.begin(), p.allowed_commands.end());
  }
}

TEST(AccessControlMap, HoldsSixteenManifestsInByteOrder) {
  // Byte order puts "__app-acl__" first, as an underscore sorts before lower-case letters, and
  // "core" before "core:app", as a prefix sorts before anything longer.
  EXPECT_EQ(keys_of(acl()),
            (std::vector<std::string>{"__app-acl__", "autostart", "core", "core:app", "core:event", "core:image",
                                      "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "deep-link", "dialog", "opener", "updater"}));
  EXPECT_FALSE(acl().contains("single-instance"));
}

TEST(AccessControlMap, ManifestSizes) {
  struct Row {
    const char* key;
    size_t permissions;
    size_t default_members;
  };
  // Paired permissions make the counts even: 158 for core:window is 79 commands, each allowed and
  // denied. The opener's 7 is odd because allow-default-urls has no denying twin. The app's own
  // manifest is left out since it has no default set.
  for (auto [key, permissions, members] :
       {Row{"core", 0, 9}, Row{"core:app", 32, 8}, Row{"core:event", 8, 4}, Row{"core:image", 10, 5},
        Row{"core:menu", 44, 22}, Row{"core:path", 16, 8}, Row{"core:resources", 2, 1}, Row{"core:tray", 24, 12},
        Row{"core:webview", 36, 4}, Row{"core:window", 158, 28}, Row{"autostart", 6, 3}, Row{"deep-link", 8, 1},
        Row{"dialog", 10, 3}, Row{"opener", 7, 3}, Row{"updater", 8, 4}}) {
    const auto& m = acl().at(key);
    EXPECT_EQ(m.permissions.size(), permissions) << key;
    // Must be fatal, as the lines below dereference the optional.
    ASSERT_TRUE(m.default_set.has_value()) << key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), members) << key;
    EXPECT_TRUE(m.permission_sets.empty()) << key;
    EXPECT_FALSE(m.global_scope_schema.has_value()) << key;
  }
}

TEST(AppAcl, HasAnAllowAndADenyPermissionPerOwnCommandAndNoDefault) {
  const auto& m = acl().at("__app-acl__");
  EXPECT_EQ(own_commands().size(), 48u);
  EXPECT_TRUE(std::ranges::is_sorted(own_commands()));
  EXPECT_FALSE(m.default_set.has_value());
  EXPECT_TRUE(m.permission_sets.empty());
  // 48 commands with an allowing and a denying permission each make 96.
  ASSERT_EQ(m.permissions.size(), 96u);
  std::map<std::string, int> allowed, denied;
  size_t longest = 0;
  for (const auto& [id, p] : m.permissions) {
    EXPECT_EQ(id, p.identifier);
    EXPECT_FALSE(p.version || p.description || p.allowed_scope || p.denied_scope || p.platforms) << id;
    // Together the two lists hold one command, so a permission either allows or denies, never
    // both.
    EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
    for (const auto& c : p.allowed_commands) ++allowed[c];
    for (const auto& c : p.denied_commands) ++denied[c];
    longest = std::max(longest, id.size());
  }
  for (auto c : own_commands()) {
    // Indexing a missing command yields 0, so a command without its permission fails here just as
    // one with two does.
    EXPECT_EQ(allowed[std::string(c)], 1) << c;
    EXPECT_EQ(denied[std::string(c)], 1) << c;
  }
  // Only the length is compared, so a longer command name added later shows up here.
  EXPECT_EQ(longest, std::string("allow-computer-full-disk-access").size());
  EXPECT_EQ(m.permissions.at("allow-notify").allowed_commands, std::vector<std::string>{"notify"});
  EXPECT_EQ(m.permissions.at("deny-links-open").denied_commands, std::vector<std::string>{"links_open"});
  EXPECT_EQ(m.permissions.begin()->first, "allow-approval-key-keep");
  EXPECT_EQ(m.permissions.rbegin()->first, "deny-window-status");
}

// Every manifest but core's and the two plugin exceptions: one command per permission, each
// command with exactly one allowing and one denying permission named by the rule.
TEST(AccessControlMap, EveryCommandHasItsTwoPermissionsByTheNamingRule) {
  for (const auto& [key, m] : acl()) {
    // Counts allowing permissions first and denying ones second. It starts empty for each manifest
    // because command names repeat between them: "new" occurs in three.
    std::map<std::string, std::pair<int, int>> seen;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.version || p.description || p.denied_scope || p.platforms) << key << " " << id;
      // At most one rather than exactly one, since this line also sees allow-default-urls, which
      // has no command at all.
      ASSERT_LE(p.allowed_commands.size() + p.denied_commands.size(), 1u) << key << " " << id;
      // These permissions act on "message", so their ids break the naming rule. Counting them
      // would give "message" three allowing and three denying permissions instead of one each.
      if (key == "dialog" && (id.ends_with("-ask") || id.ends_with("-confirm"))) continue;
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(p.allowed_scope.has_value()) << key << " " << id;
      ASSERT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << key << " " << id;
      if (!p.allowed_commands.empty()) {
        EXPECT_EQ(id, allow_permission(p.allowed_commands[0]));
        ++seen[p.allowed_commands[0]].first;
      } else {
        EXPECT_EQ(id, deny_permission(p.denied_commands[0]));
        ++seen[p.denied_commands[0]].second;
      }
    }
    for (const auto& [command, count] : seen) EXPECT_EQ(count, std::make_pair(1, 1)) << key << " " << command;
  }
}

TEST(AccessControlMap, DefaultSetsNameAllowingPermissionsOfTheirOwnManifest) {
  for (const auto& [key, m] : acl()) {
    // core is skipped because its members name other manifests' sets, and the app's manifest
    // because it has no set to look at.
    if (key == "core" || !m.default_set) continue;
    for (const auto& member : m.default_set->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
      EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
    }
  }
}

TEST(CoreManifest, BundlesTheNineGroupDefaultsAndOffersNoPermission) {
  const auto& core = acl().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_FALSE(core.permissions.contains("allow-close"));
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  std::vector<std::string> commands;
  resolve_set(core, *core.default_set, commands);
  // The nine default sets add up in the order listed above: 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 =
  // 92, with one command per permission.
  EXPECT_EQ(commands.size(), 92u);
  // Commands of different manifests may share a name and are not merged: "new" comes from
  // core:image, core:menu and core:tray.
  EXPECT_EQ(std::ranges::count(commands, "new"), 3);
}

TEST(CoreManifest, DefaultSetsKeepTheirOrder) {
  // Returns a copy of the list, so front() and back() below may be called on the temporary.
  auto members = [](const char* key) { return acl().at(key).default_set->permissions; };
  auto app = members("core:app");
  EXPECT_EQ(app.front(), "allow-version");
  EXPECT_EQ(app[1], "allow-name");
  EXPECT_EQ(app.back(), "allow-supports-multiple-windows");
  for (const char* left_out : {"allow-exit", "allow-app-hide", "allow-app-show", "allow-default-window-icon"})
    EXPECT_EQ(std::ranges::count(app, left_out), 0) << left_out;
  auto menu = members("core:menu");
  EXPECT_EQ(std::vector<std::string>(menu.begin(), menu.begin() + 3),
            (std::vector<std::string>{"allow-new", "allow-append", "allow-prepend"}));
  EXPECT_EQ(members("core:path").front(), "allow-resolve-directory");
  EXPECT_EQ(members("core:path").back(), "allow-is-absolute");
  EXPECT_EQ(members("core:webview"), (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position",
                                                               "allow-webview-size", "allow-internal-toggle-devtools"}));
  auto window = members("core:window");
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  // The default set lets a page read the title but neither change it nor start dragging the
  // window.
  EXPECT_EQ(std::ranges::count(window, "allow-start-dragging"), 0);
  EXPECT_EQ(std::ranges::count(window, "allow-title"), 1);
  EXPECT_EQ(std::ranges::count(window, "allow-set-title"), 0);
  EXPECT_EQ(members("dialog"), (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(members("updater").back(), "allow-download-and-install");
  EXPECT_EQ(members("deep-link"), std::vector<std::string>{"allow-get-current"});
}

TEST(CoreManifest, WindowCommandsOutsideTheDefaultSet) {
  const auto& m = acl().at("core:window");
  std::set<std::string> in_default(m.default_set->permissions.begin(), m.default_set->permissions.end());
  int outside = 0, setters = 0;
  for (const auto& [id, p] : m.permissions) {
    // Denying permissions are passed over, so each command is counted once, through its allowing
    // one.
    if (!id.starts_with("allow-") || in_default.contains(id)) continue;
    ++outside;
    // The bool adds 1 for a command that begins with "set_" and 0 otherwise.
    setters += p.allowed_commands[0].starts_with("set_");
  }
  // 79 allowing permissions less the 28 in the default set leave 51, of which 37 are setters and
  // 14 are not.
  EXPECT_EQ(outside, 51);
  EXPECT_EQ(setters, 37);
}

TEST(CoreManifest, PermissionsIterateInByteOrder) {
  std::vector<std::string> tray;
  for (const auto& [id, p] : acl().at("core:tray").permissions)
    if (id.starts_with("allow-set-icon") || id == "allow-set-menu") tray.push_back(id);
  EXPECT_EQ(tray, (std::vector<std::string>{"allow-set-icon", "allow-set-icon-as-template",
                                            "allow-set-icon-with-as-template", "allow-set-menu"}));
  const auto& menu = acl().at("core:menu").permissions;
  // The two ids part after "window", where a hyphen sorts before the letter s. Map iterators have
  // no less-than, hence the comparison of distances from the start.
  EXPECT_LT(std::distance(menu.begin(), menu.find("allow-set-as-window-menu")),
            std::distance(menu.begin(), menu.find("allow-set-as-windows-menu-for-nsapp")));
  EXPECT_LT(std::distance(menu.begin(), menu.find("allow-remove")), std::distance(menu.begin(), menu.find("allow-remove-at")));
  for (const char* key : {"core:image", "core:menu", "core:tray"})
    EXPECT_TRUE(acl().at(key).permissions.contains("allow-new")) << key;
  EXPECT_EQ(acl().at("core:resources").permissions.at("allow-close").allowed_commands, std::vector<std::string>{"close"});
}

TEST(PluginManifests, DialogKindsStandForMessage) {
  const auto& d = acl().at("dialog").permissions;
  // Asking and confirming are kinds of the one command "message", so allowing any of the three
  // allows the same command.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(d.at(id).allowed_commands, std::vector<std::string>{"message"}) << id;
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"})
    EXPECT_EQ(d.at(id).denied_commands, std::vector<std::string>{"message"}) << id;
  // No permission may name "ask" or "confirm" as a command, since neither exists under that name.
  for (const auto& [id, p] : d)
    for (const auto& c : p.allowed_commands) EXPECT_TRUE(c != "ask" && c != "confirm");
}

TEST(PluginManifests, OpenerDefaultUrlsIsAScopeOnly) {
  const auto& opener = acl().at("opener");
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope.has_value());
  std::vector<std::string> patterns;
  // Each scope entry is an object with the single key "url". The patterns are compared in order.
  for (const auto& scope : *urls.allowed_scope) {
    EXPECT_EQ(scope.size(), 1u);
    patterns.push_back(scope.at("url").get<std::string>());
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // A permission that only widens a scope has no command to deny, so it has no denying
  // counterpart.
  EXPECT_FALSE(opener.permissions.contains("deny-default-urls"));
  EXPECT_EQ(opener.default_set->permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

}  // namespace
}  // namespace dovrik::context
