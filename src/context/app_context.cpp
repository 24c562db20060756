/*
 * Assembles the application's fixed settings, start assets, icon and access tables into one
 * AppContext, then answers questions from it. A text that does not parse stops the build, while a
 * missing icon is only logged. Two tables serve two questions: may_call asks `access`, built from
 * the site's host, whether a page may use a command, and knows searches `acl` for whether the
 * command exists. Both depend on a finished build.
 */
#include "context/app_context.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.h"
#include "base/refusal.h"
#include "base/try.h"
#include "context/site.h"

namespace dovrik::context {
namespace {

constexpr int kIconGroup = 32512;
constexpr std::string_view kVersionText = "0.14.41";

base::Json plugin_settings() {
  // The explicit arrays keep the lists as lists even with a single entry; the braced pairs around
  // them become object members.
  base::Json schemes = {{"schemes", base::Json::array({"dovrik"})}};
  base::Json deep_link = {{"desktop", schemes}, {"mobile", base::Json::array()}};
  base::Json updater = {{"endpoints", base::Json::array({update_endpoint()})},
                        {"pubkey", updater_public_key()},
                        {"windows", {{"installMode", "passive"}}}};
  return base::Json{{"deep-link", deep_link}, {"updater", updater}};
}

std::optional<platform::RgbaImage> window_icon(const platform::ProgramIcon& icon) {
  auto size = icon.system_icon_size();
  // A size of zero or less falls back to 32, each side on its own: 0 by 48 asks for 32 by 48.
  int width = size.width > 0 ? size.width : 32;
  int height = size.height > 0 ? size.height : 32;
  auto image = icon.load(kIconGroup, width, height);
  if (!image) {
    base::log_line("dovrik", fmt::format("warning: the window icon could not be loaded: {}", image.error().sentence));
    return std::nullopt;
  }
  return std::move(*image);
}

}  // namespace

std::expected<AppContext, base::Refusal> build_app_context(AssetSet assets, const platform::ProgramIcon& icon) {
  AppContext c;
  c.product_name = "dovrik";
  c.identifier = "com.dovrik.desktop";
  c.frontend = "bootstrap";
  c.bundle_icons = {"icons/icon.icns", "icons/icon.ico"};
  c.plugins = plugin_settings();

  c.assets = std::move(assets);
  // The result may be empty without failing the build, as window_icon has already logged the
  // reason.
  c.window_icon = window_icon(icon);

  DOVRIK_TRY(version, parse_semver(kVersionText));
  c.version = *version;
  c.package = PackageInfo{.name = "dovrik",
                          .authors = "dovrik",
                          .description = "dovrik \u2014 Let your AI agent work on this PC",
                          .code_name = "dovrik"};

  c.acl = access_control_map();
  auto site = parse_url(site_address());
  if (!site)
    return std::unexpected(base::Refusal(fmt::format("the site address does not parse: {}", site.error().sentence)));
  // Access is tied to the host alone, so the site address must parse before this step.
  DOVRIK_TRY(access, build_window_access(site->host));
  c.access = std::move(*access);
  return c;
}

std::expected<AppContext, base::Refusal> app_context(const platform::ProgramIcon& icon) {
  auto context = build_app_context(start_assets(), icon);
  if (!context)
    base::log_line("dovrik", fmt::format("the application context could not be built: {}", context.error().sentence));
  return context;
}

std::optional<std::string> AppContext::asset(std::string_view path) const {
  // The lookup is exact: no leading slash is added and no query is cut off, so callers must pass
  // the path as it is keyed.
  auto it = assets.find(std::string(path));
  if (it == assets.end()) return std::nullopt;
  auto expanded = expand_asset(it->second);
  if (!expanded) {
    base::log_line("dovrik", fmt::format("the asset {} could not be read: {}", path, expanded.error().sentence));
    return std::nullopt;
  }
  return std::move(*expanded);
}

PageOrigin AppContext::page_origin(std::string_view page_url) {
  auto url = parse_url(page_url);
  if (!url) return PageOrigin{};
  // Scheme, host and an empty port must all match. The same address with a port counts as web, and
  // its parsed URL is kept for the access check.
  if (url->scheme == kAssetScheme && url->host == kAssetHost && url->port.empty())
    return PageOrigin{.local = true, .url = std::nullopt};
  return PageOrigin{.local = false, .url = std::move(*url)};
}

// The window label is passed twice, once for the window and once for its web view. A refusal here
// does not tell whether the command exists; knows does.
bool AppContext::may_call(std::string_view window, std::string_view page_url, std::string_view command) const {
  // Each window holds one web view under its own label.
  return access.grants_for(command, window, window, page_origin(page_url)).has_value();
}

bool AppContext::knows(std::string_view command) const {
  const auto& own = own_commands();
  if (std::find(own.begin(), own.end(), command) != own.end()) return true;
  constexpr std::string_view kPlugin = "plugin:";
  if (!command.starts_with(kPlugin)) return false;
  std::string_view rest = command.substr(kPlugin.size());
  // Splits at the first bar: "plugin:window|inner_size" gives the group "window" and the name
  // "inner_size". Without a bar the name is unknown.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view group = rest.substr(0, bar), name = rest.substr(bar + 1);
  // The shell's built-in groups are the manifests "core:<group>"; a plugin's manifest is its own name.
  for (const std::string& key : {"core:" + std::string(group), std::string(group)}) {
    auto manifest = acl.find(key);
    if (manifest == acl.end()) continue;
    // The map is keyed by the hyphenated identifier, so "inner_size" is looked up as
    // "allow-inner-size".
    auto permission = manifest->second.permissions.find(allow_permission(name));
    if (permission == manifest->second.permissions.end()) continue;
    const auto& names = permission->second.allowed_commands;
    // The exact name must be compared again, because "inner-size" leads to the same identifier but
    // is not the command.
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

}  // namespace dovrik::context
