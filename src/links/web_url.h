#pragma once
// Web addresses read and written as browsers do: the scheme and a special scheme's host lower-cased, spaces and
// other bytes a browser would not send percent-encoded, dot segments resolved, the default port dropped. Only
// absolute addresses are read (there is no base to resolve against).
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace dovrik::links {

struct WebUrl {
  std::string scheme;
  bool has_host = false;  // "scheme://..." with an authority; otherwise the path is opaque (mailto:...)
  std::string username, password, host, port;
  std::string path;
  bool has_query = false, has_fragment = false;
  std::string query, fragment;

  // The address as a browser writes it back.
  std::string text() const;
};

std::expected<WebUrl, base::Refusal> parse_web_url(std::string_view text);

// The query read as form-encoded pairs: "+" is a space, percent escapes decoded, pairs in order.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace dovrik::links
