#pragma once
// The access-control map: the permission manifests of the program's own commands, the shell's
// built-in command groups and its plugins. The manifests only name permissions; what a page may
// call is decided by WindowAccess (window_access.h).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace dovrik::context {

struct PermissionRecord {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<base::Json>> allowed_scope;
  std::optional<std::vector<base::Json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
};

struct PermissionSetRecord {
  std::string identifier;
  std::string description;
  // Permission or set identifiers; another manifest's set is written "key:set".
  std::vector<std::string> permissions;
};

struct ManifestRecord {
  std::optional<PermissionSetRecord> default_set;
  std::map<std::string, PermissionRecord, std::less<>> permissions;
  std::map<std::string, PermissionSetRecord, std::less<>> permission_sets;
  std::optional<base::Json> global_scope_schema;
};

// Ordered by the bytes of the key.
using AccessControlMap = std::map<std::string, ManifestRecord, std::less<>>;

// "allow-" / "deny-" and the command name with every "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// A manifest with one allowing and one denying permission per command and, when `default_commands`
// is given, the default set `default` of their allowing permissions in that order.
ManifestRecord command_manifest(const std::vector<std::string_view>& commands,
                                std::optional<std::vector<std::string_view>> default_commands);

// The program's own local commands (48), in byte order.
const std::vector<std::string_view>& own_commands();

// The manifests, each built as the access-control map holds it.
ManifestRecord app_acl_manifest();
void add_core_manifests(AccessControlMap& map);     // core, core:app ... core:tray
void add_window_manifests(AccessControlMap& map);   // core:webview, core:window
void add_plugin_manifests(AccessControlMap& map);  // autostart, deep-link, dialog, opener, updater

// All 16 manifests.
AccessControlMap access_control_map();

}  // namespace dovrik::context
