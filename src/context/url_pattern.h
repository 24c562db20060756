#pragma once
// The patterns the access checker matches page addresses and window labels against. Only what the
// access tables use is read: a scheme, a host, an optional port and a path, each with "*" wildcards.
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::context {

// An absolute hierarchical address split as a browser splits it: scheme and host lower-cased, the
// scheme's default port dropped, an empty path read as "/".
struct ParsedUrl {
  std::string scheme, username, password, host, port, path, query, fragment;
};

// Refused (so that nothing can match it): no "scheme://", control characters, spaces or non-ASCII
// bytes, an empty or percent-encoded host, a port that is not a number up to 65535.
std::expected<ParsedUrl, base::Refusal> parse_url(std::string_view text);

// One component's pattern: "*" stands for any run of characters, everything else for itself.
class ComponentPattern {
 public:
  explicit ComponentPattern(std::string text = "*") : text_(std::move(text)) {}
  bool matches(std::string_view value) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// "scheme://host[:port]/path", as in "https://www.example.com/*". User, password, query and
// fragment are left open. An empty or "/" path admits every path.
class UrlPattern {
 public:
  static std::expected<UrlPattern, base::Refusal> parse(std::string_view text);
  bool matches(const ParsedUrl& url) const;

 private:
  ComponentPattern scheme_, host_, port_, path_;
};

// A window or web-view label pattern; "*" stands for any run of characters, case counts.
class LabelPattern {
 public:
  static std::expected<LabelPattern, base::Refusal> parse(std::string_view text);
  bool matches(std::string_view label) const { return pattern_.matches(label); }

 private:
  explicit LabelPattern(std::string text) : pattern_(std::move(text)) {}
  ComponentPattern pattern_;
};

}  // namespace dovrik::context
