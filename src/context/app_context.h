#pragma once
// The application's fixed configuration and access tables, built once at start-up.
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"

namespace dovrik::context {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
  auto operator<=>(const SemVer&) const = default;
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  SemVer version;
  base::Json plugins;                          // "deep-link" and "updater" settings
  std::map<std::string, std::string> assets;   // asset path → stored bytes
  // Whether a page at `page_url` inside window `window` may invoke `command`.
  bool may_call(std::string_view window, std::string_view page_url, std::string_view command) const;
};

AppContext app_context();

}  // namespace dovrik::context
