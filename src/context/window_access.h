#pragma once
// What the pages of each window may invoke: one list of grants per command, fixed at start-up.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "context/url_pattern.h"

namespace dovrik::context {

// Where the calling page comes from: the program's own assets, or a web address.
struct PageOrigin {
  bool local = false;
  std::optional<ParsedUrl> url;  // absent for a local page and for an address that does not parse
};

struct GrantSource {
  bool local = false;
  std::optional<UrlPattern> pattern;  // for a remote source
  bool matches(const PageOrigin& origin) const;
};

struct CommandGrant {
  GrantSource source;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct WindowAccess {
  GrantTable allowed;
  GrantTable denied;
  std::map<std::uint64_t, base::Json> command_scopes;
  std::map<std::string, base::Json, std::less<>> global_scopes;
  bool app_commands_need_grant = true;

  // The grants that let this call through, or none when it is refused. The name must match a key
  // byte for byte.
  std::optional<std::vector<const CommandGrant*>> grants_for(std::string_view command, std::string_view window,
                                                             std::string_view webview,
                                                             const PageOrigin& origin) const;
};

// The table for pages of the site at `domain` (https, on the www host or the bare host, any path).
std::expected<WindowAccess, base::Refusal> build_window_access(std::string_view domain);

// The refusal the shell answers a page with.
std::string not_allowed_text(std::string_view command);

}  // namespace dovrik::context
