// The manifests of the shell's plugins: start at login, deep links, dialogs, the opener, updates.
#include "context/acl.h"

namespace dovrik::context {
namespace {

// The dialog's "ask" and "confirm" are kinds of its message box, so they stand for `message`.
void add_message_kinds(ManifestRecord& dialog) {
  for (std::string kind : {"ask", "confirm"}) {
    PermissionRecord allow, deny;
    allow.identifier = "allow-" + kind;
    allow.allowed_commands = {"message"};
    deny.identifier = "deny-" + kind;
    deny.denied_commands = {"message"};
    dialog.permissions.insert_or_assign(allow.identifier, allow);
    dialog.permissions.insert_or_assign(deny.identifier, deny);
  }
}

// The opener's default addresses: a scope with no command of its own.
void add_default_urls(ManifestRecord& opener) {
  PermissionRecord urls;
  urls.identifier = "allow-default-urls";
  urls.allowed_scope.emplace();
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    urls.allowed_scope->push_back(base::Json{{"url", pattern}});
  opener.permissions.insert_or_assign(urls.identifier, urls);
  opener.default_set->permissions.push_back(urls.identifier);
}

}  // namespace

void add_plugin_manifests(AccessControlMap& map) {
  map.insert_or_assign("autostart", command_manifest({"disable", "enable", "is_enabled"},
                                                     {{"enable", "disable", "is_enabled"}}));
  map.insert_or_assign("deep-link", command_manifest({"get_current", "is_registered", "register", "unregister"},
                                                     {{"get_current"}}));
  auto dialog = command_manifest({"message", "open", "save"}, {{"message", "save", "open"}});
  add_message_kinds(dialog);
  map.insert_or_assign("dialog", std::move(dialog));
  auto opener = command_manifest({"open_path", "open_url", "reveal_item_in_dir"},
                                 {{"open_url", "reveal_item_in_dir"}});
  add_default_urls(opener);
  map.insert_or_assign("opener", std::move(opener));
  map.insert_or_assign("updater", command_manifest({"check", "download", "download_and_install", "install"},
                                                   {{"check", "download", "install", "download_and_install"}}));
}

}  // namespace dovrik::context
