/*
 * Builds the permission manifests that the access-control map holds under their keys.
 * command_manifest turns a plain list of command names into allowing and denying records, and the
 * functions that add the other manifests fill the same map. The identifiers made here are also
 * lookup keys: AppContext::knows rebuilds them with allow_permission, so the spelling rule must
 * stay in one place.
 */
#include "context/acl.h"

#include <algorithm>

namespace dovrik::context {
namespace {

// Only the identifier is rewritten: computer_add_folder gives allow-computer-add-folder, while the
// record keeps the command with its underscores.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

PermissionRecord single_command(std::string identifier, std::string_view command, bool allow) {
  PermissionRecord p;
  p.identifier = std::move(identifier);
  (allow ? p.allowed_commands : p.denied_commands).emplace_back(command);
  return p;
}

// The key is copied out first, since p is moved from in the same call. A later record with the
// same identifier replaces the earlier one, so two commands differing only in "_" and "-" would
// share one record.
void insert(std::map<std::string, PermissionRecord, std::less<>>& map, PermissionRecord p) {
  auto key = p.identifier;
  map.insert_or_assign(std::move(key), std::move(p));
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + kebab(command); }
std::string deny_permission(std::string_view command) { return "deny-" + kebab(command); }

ManifestRecord command_manifest(const std::vector<std::string_view>& commands,
                                std::optional<std::vector<std::string_view>> default_commands) {
  ManifestRecord m;
  if (default_commands) {
    PermissionSetRecord set{.identifier = "default", .description = "", .permissions = {}};
    // Names are not checked against `commands`; a default outside that list would refer to a
    // permission this manifest does not hold.
    for (auto c : *default_commands) set.permissions.push_back(allow_permission(c));
    m.default_set = std::move(set);
  }
  for (auto c : commands) insert(m.permissions, single_command(allow_permission(c), c, true));
  for (auto c : commands) insert(m.permissions, single_command(deny_permission(c), c, false));
  return m;
}

// The views point at string literals, so they stay valid for the whole run. A command left out
// here gets no permission record and is unknown to AppContext::knows.
const std::vector<std::string_view>& own_commands() {
  static const std::vector<std::string_view> commands = {
      "approval_key_keep", "approval_key_make", "approval_key_remove", "approval_key_sign",
      "approval_key_status", "computer_add_folder", "computer_coding", "computer_coding_full",
      "computer_edit_file", "computer_forget_coding", "computer_full_disk_access", "computer_list",
      "computer_move", "computer_never_app", "computer_new_folder", "computer_open_app",
      "computer_open_file", "computer_open_privacy", "computer_openers", "computer_pair",
      "computer_remove_folder", "computer_remove_server", "computer_rename", "computer_reveal",
      "computer_servers", "computer_set_enabled", "computer_status", "computer_trash",
      "download_reveal", "finder_drag", "finder_open", "finder_set_enabled", "finder_status",
      "links_open", "notify", "notify_status", "notify_withdraw", "resident_attention", "resident_open",
      "resident_set_login", "resident_status", "update_check", "update_ready", "update_restart",
      "window_compact", "window_full", "window_pin", "window_status",
  };
  return commands;
}

// Passing no defaults leaves default_set absent, which differs from a default set with no
// permissions.
ManifestRecord app_acl_manifest() { return command_manifest(own_commands(), std::nullopt); }

AccessControlMap access_control_map() {
  AccessControlMap map;
  map.insert_or_assign("__app-acl__", app_acl_manifest());
  add_plugin_manifests(map);
  add_core_manifests(map);
  add_window_manifests(map);
  return map;
}

}  // namespace dovrik::context
