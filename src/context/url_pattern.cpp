/*
 * Splits page addresses into normalised parts and matches them, and window labels, against "*"
 * patterns. parse_url and UrlPattern::parse both lower-case the scheme and host and send the port
 * through normal_port, so the two sides of a comparison have the same form. UrlPattern::matches
 * then compares scheme, host, port and path separately through ComponentPattern, which
 * LabelPattern uses as well. Text that cannot be read gives a refusal in place of a partial
 * result.
 */
#include "context/url_pattern.h"

#include <charconv>

#include <fmt/format.h>

#include "base/refusal.h"
#include "base/text.h"
#include "base/try.h"

namespace dovrik::context {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Accepts a bracketed IPv6-style literal or a plain name. "%" is in neither set, so an escaped
// host is refused rather than decoded.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // At least one character must stand between the brackets, so "[]" is refused; the content is
    // checked by character only, not as an address.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!is_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.')
        return false;
    return true;
  }
  for (char c : host)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// An unknown scheme gives an empty string, which equals no written port, so its ports are all
// kept.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// The port as a browser keeps it: a plain number, empty for the scheme's default.
std::expected<std::string, base::Refusal> normal_port(std::string_view port, std::string_view scheme) {
  if (port.empty()) return std::string();
  unsigned value = 0;
  auto [at, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || at != port.data() + port.size() || value > 65535)
    return std::unexpected(base::Refusal(fmt::format("the port \"{}\" is not a number up to 65535", port)));
  // Going through the number drops leading zeros before the comparison: "0443" under https becomes
  // "443" and then empty, the same as no port at all.
  auto text = std::to_string(value);
  return text == default_port(scheme) ? std::string() : text;
}

}  // namespace

std::expected<ParsedUrl, base::Refusal> parse_url(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F)
      return std::unexpected(base::Refusal("the address holds a space, a control character or a non-ASCII byte"));
  ParsedUrl url;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
    return std::unexpected(base::Refusal("the address has no scheme"));
  url.scheme = base::ascii_lower(text.substr(0, colon));
  auto rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::unexpected(base::Refusal("the address has no host"));
  rest.remove_prefix(2);
  // A backslash ends the host as a slash does in a browser, so "a.com\@b.com" is on a.com.
  auto end = rest.find_first_of("/\\?#");
  auto authority = rest.substr(0, end);
  // substr throws when its start lies past the end, so a missing tail needs its own case.
  auto tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto info = authority.substr(0, at);
    auto split = info.find(':');
    url.username = info.substr(0, split);
    if (split != std::string_view::npos) url.password = info.substr(split + 1);
    authority.remove_prefix(at + 1);
  }
  // Colons inside brackets belong to the host. In "[::1]:8080" the "]:" is found at 4 and moved on
  // to 5, which leaves "[::1]" as host and "8080" as port.
  auto port_at = authority.starts_with('[') ? authority.find("]:") : authority.find(':');
  if (authority.starts_with('[') && port_at != std::string_view::npos) ++port_at;
  auto host = authority.substr(0, port_at);
  if (!valid_host(host))
    return std::unexpected(base::Refusal(fmt::format("the host \"{}\" is not a plain host name", host)));
  url.host = base::ascii_lower(host);
  // Without the npos test, npos + 1 would wrap to 0 and the whole authority would be read as the
  // port.
  DOVRIK_TRY(port, normal_port(port_at == std::string_view::npos ? std::string_view() : authority.substr(port_at + 1),
                               url.scheme));
  url.port = std::move(*port);

  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment.
  auto hash = tail.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = tail.substr(hash + 1);
    tail = tail.substr(0, hash);
  }
  auto question = tail.find('?');
  if (question != std::string_view::npos) {
    url.query = tail.substr(question + 1);
    tail = tail.substr(0, question);
  }
  url.path = tail.empty() ? "/" : std::string(tail);
  return url;
}

// Matches the whole value, not a part of it. For "a*bc" on "abbc", the star first takes nothing,
// "b" matches and "c" fails on the second "b"; the star then takes one "b" and "bc" matches the
// rest.
bool ComponentPattern::matches(std::string_view value) const {
  // Greedy wildcard matching with one step of backtracking to the last "*".
  size_t p = 0, v = 0, star = std::string::npos, resume = 0;
  while (v < value.size()) {
    // The star is tested before the literal case, so a "*" in the pattern stays a wildcard even
    // when the value has a "*" at that place.
    if (p < text_.size() && text_[p] == '*') {
      star = p++;
      resume = v;
    } else if (p < text_.size() && text_[p] == value[v]) {
      ++p;
      ++v;
    } else if (star != std::string::npos) {
      // Lets the last star take one more character and retries from there. Earlier stars need no
      // retry, as the last one can absorb whatever they would have.
      p = star + 1;
      v = ++resume;
    } else {
      return false;
    }
  }
  while (p < text_.size() && text_[p] == '*') ++p;
  // Trailing stars may match nothing; any other leftover pattern text means the value ended too
  // soon.
  return p == text_.size();
}

std::expected<UrlPattern, base::Refusal> UrlPattern::parse(std::string_view text) {
  // Brackets are among the refused characters, so a pattern cannot name an IPv6 host and the first
  // colon in the authority below is the port's.
  if (auto bad = text.find_first_of("(){}?+#\\[] \t\r\n"); bad != std::string_view::npos)
    return std::unexpected(
        base::Refusal(fmt::format("the pattern \"{}\" uses syntax the checker does not read", text)));
  auto sep = text.find("://");
  if (sep == std::string_view::npos || !valid_scheme(text.substr(0, sep)))
    return std::unexpected(base::Refusal(fmt::format("the pattern \"{}\" has no scheme and host", text)));
  UrlPattern pattern;
  auto scheme = base::ascii_lower(text.substr(0, sep));
  auto rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  auto colon = authority.find(':');
  auto host = authority.substr(0, colon);
  if (host.empty() || host.find('@') != std::string_view::npos)
    return std::unexpected(base::Refusal(fmt::format("the pattern \"{}\" has no plain host", text)));
  DOVRIK_TRY(port,
             normal_port(colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1), scheme));
  pattern.scheme_ = ComponentPattern(scheme);
  pattern.host_ = ComponentPattern(base::ascii_lower(host));
  pattern.port_ = ComponentPattern(*port);
  pattern.path_ = ComponentPattern(path.empty() || path == "/" ? "*" : std::string(path));
  return pattern;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  return scheme_.matches(url.scheme) && host_.matches(url.host) && port_.matches(url.port) &&
         path_.matches(url.path);
}

// The refused characters are those of richer glob syntax, which would otherwise be matched
// literally and silently.
std::expected<LabelPattern, base::Refusal> LabelPattern::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(base::Refusal("a label pattern cannot be empty"));
  if (text.find_first_of("?[]{}") != std::string_view::npos)
    return std::unexpected(
        base::Refusal(fmt::format("the label pattern \"{}\" uses syntax the checker does not read", text)));
  return LabelPattern(std::string(text));
}

}  // namespace dovrik::context
