#pragma once
// The application's fixed configuration and access tables, built once at start-up.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "context/acl.h"
#include "context/semver.h"
#include "context/start_assets.h"
#include "context/window_access.h"
#include "platform/program_icon.h"

namespace dovrik::context {

struct SecuritySettings {
  std::optional<std::string> content_security_policy;      // none
  std::optional<std::string> dev_content_security_policy;  // none
  bool asset_protocol = false;
  bool isolated_pages = false;
  bool freeze_prototype = false;
};

struct PackageInfo {
  std::string name;
  std::string authors;
  std::string description;
  std::string code_name;
};

struct AppContext {
  // Configuration.
  std::string product_name;
  std::string identifier;
  bool global_script_object = false;
  SecuritySettings security;
  std::string frontend;                   // the start page's folder
  std::vector<std::string> bundle_icons;
  base::Json plugins;                     // "deep-link" and "updater" settings
  // Package information.
  PackageInfo package;
  SemVer version;
  std::optional<platform::RgbaImage> window_icon;  // none when the program's icon cannot be loaded
  AccessControlMap acl;
  WindowAccess access;
  AssetSet assets;                        // asset path → stored bytes

  // The asset at exactly `path`, expanded; none for any other path.
  std::optional<std::string> asset(std::string_view path) const;
  // Where a page at `page_url` comes from: the program's own assets or the web.
  static PageOrigin page_origin(std::string_view page_url);
  // Whether the document at `page_url` inside window `window` may invoke `command`. The address is the
  // committed one of the calling document itself, never its top page's nor one its frame is loading, so a
  // frame of another site inside a page of ours gets nothing.
  bool may_call(std::string_view window, std::string_view page_url, std::string_view command) const;
  // Whether `command` names a command of the program or of one of the shell's groups and plugins, byte for
  // byte ("plugin:window|inner_size"): a name none of them knows is not found, rather than refused.
  bool knows(std::string_view command) const;
};

// Builds the context from the start assets and the program file's icon. Fails only when a fixed
// text of the program does not parse.
std::expected<AppContext, base::Refusal> build_app_context(AssetSet assets, const platform::ProgramIcon& icon);

// The program's context: the embedded start page and this computer's program icon. The fixed texts
// always parse (a test builds it); a failure means a broken build setting and stops the start-up.
std::expected<AppContext, base::Refusal> app_context(const platform::ProgramIcon& icon);

}  // namespace dovrik::context
