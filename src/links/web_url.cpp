/*
 * Splits an address into its parts with parse_web_url and joins them again with WebUrl::text.
 * Parsing cleans the input, reads the scheme, cuts the fragment and then the query off the end,
 * and splits what is left into user info, host, port and path. The parts are stored in their
 * written form, so text() only puts the separators back. Whether the scheme is special decides how
 * slashes, the host and an empty path are treated.
 */
#include "links/web_url.h"

#include <algorithm>
#include <cstdint>

#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::links {
namespace {

bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets of the URL standard, as the bytes each adds to the C0 controls and bytes past 0x7E.
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

// "%" is in none of the sets, so escapes already in the text stay as they are: "a b%20c" gives
// "a%20b%20c".
std::string encode(std::string_view text, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read unsigned: where char is signed, 0xC3 would be negative and its shift would
  // index before kHex.
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E || set.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count too, since segments are compared before any decoding: "/a/%2E%2e/b" becomes
// "/b".
bool double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The segments of a hierarchical path, each encoded, with "." and ".." resolved.
std::string hierarchical_path(std::string_view raw, bool is_special) {
  std::vector<std::string> segments;
  std::size_t start = raw.empty() ? 0 : 1;  // the path starts after its first separator
  bool last_was_dot = false;
  // With <= a path that ends in a separator gives one more, empty segment, so "/a/" keeps its last
  // slash.
  while (start <= raw.size()) {
    std::size_t end = start;
    while (end < raw.size() && raw[end] != '/' && !(is_special && raw[end] == '\\')) ++end;
    std::string_view segment = raw.substr(start, end - start);
    bool at_end = end >= raw.size();
    last_was_dot = false;
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      last_was_dot = true;
    } else if (single_dot(segment)) {
      last_was_dot = true;
    } else if (!(raw.empty() && at_end)) {
      segments.push_back(encode(segment, kPathSet));
    }
    if (at_end) break;
    start = end + 1;
  }
  // A dot segment at the end leaves a folder: in "/a/b/.." the "b" is popped and this empty
  // segment makes the result "/a/", not "/a".
  if (last_was_dot) segments.emplace_back();
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (out.empty() && is_special) out = "/";
  return out;
}

// A special scheme's host: percent-decoded, ASCII lower-cased, and free of the bytes no domain holds.
std::expected<std::string, base::Refusal> domain(std::string_view raw) {
  if (raw.empty()) return std::unexpected(base::Refusal("the address has an empty host"));
  // Decoding comes before the check, so an escaped separator such as "%2F" is seen as "/" and
  // refused.
  std::string host = percent_decode(raw);
  // A bracketed host returns early because the check below refuses brackets and colons.
  if (host.front() == '[') {
    if (host.back() != ']') return std::unexpected(base::Refusal("the address has an invalid IPv6 host"));
    return host;
  }
  for (char& c : host) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::unexpected(base::Refusal("the address has an invalid domain character"));
    c = lower(c);
  }
  return host;
}

}  // namespace

std::expected<WebUrl, base::Refusal> parse_web_url(std::string_view input) {
  // Leading and trailing controls and spaces go, and so do tabs and line breaks anywhere.
  std::size_t first = 0, last = input.size();
  while (first < last && static_cast<unsigned char>(input[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(input[last - 1]) <= 0x20) --last;
  // `rest` and the views cut from it point into this string, so it must not change once they are
  // taken.
  std::string text;
  for (char c : input.substr(first, last - first))
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  WebUrl url;
  std::size_t colon = 0;
  // Only a letter may come first, and the scan has to end at a colon: "example.com/a" stops at "/"
  // and is refused, while "localhost:80" is read as the scheme "localhost".
  while (colon < text.size() && (alpha(text[colon]) || (colon > 0 && (digit(text[colon]) || text[colon] == '+' ||
                                                                      text[colon] == '-' || text[colon] == '.'))))
    ++colon;
  if (colon == 0 || colon >= text.size() || text[colon] != ':')
    return std::unexpected(base::Refusal("relative URL without a base"));
  for (char c : std::string_view(text).substr(0, colon)) url.scheme += lower(c);
  std::string_view rest = std::string_view(text).substr(colon + 1);
  bool is_special = special(url.scheme);

  // The fragment and the query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // A "?" after the "#" belongs to the fragment, which is why this cut comes first: "a#b?c" has
    // no query.
    url.has_fragment = true;
    url.fragment = encode(rest.substr(hash + 1), kFragmentSet);
    rest = rest.substr(0, hash);
  }
  auto question = rest.find('?');
  std::string_view query_part;
  if (question != std::string_view::npos) {
    url.has_query = true;
    query_part = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  url.query = encode(query_part, is_special ? kSpecialQuerySet : kQuerySet);

  auto slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
  bool authority = is_special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  // A special scheme has an authority even without slashes, so "https:example.com" gets the host
  // example.com; another scheme needs "//".
  if (!authority) {
    // An opaque path (mailto:...), or a path alone.
    url.path = rest.starts_with("/") ? hierarchical_path(rest, false) : encode(rest, "");
    return url;
  }
  std::size_t skip = 0;
  while (skip < rest.size() && slash(rest[skip])) ++skip;
  if (!is_special) skip = 2;
  rest = rest.substr(skip);
  std::size_t end = 0;
  while (end < rest.size() && !slash(rest[end])) ++end;
  std::string_view authority_text = rest.substr(0, end);
  std::string_view path = rest.substr(end);

  url.has_host = true;
  // The last "@" ends the user info, so in "a@b@host" the username is "a@b", stored as "a%40b".
  if (auto at = authority_text.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority_text.substr(0, at);
    auto split = info.find(':');
    url.username = encode(info.substr(0, split), kUserinfoSet);
    if (split != std::string_view::npos) url.password = encode(info.substr(split + 1), kUserinfoSet);
    authority_text = authority_text.substr(at + 1);
  }
  std::string_view host_text = authority_text, port_text;
  auto port_colon = authority_text.rfind(':');
  // A colon with "]" after it is inside an IPv6 host: "[::1]" has no port, "[::1]:8080" has 8080.
  if (port_colon != std::string_view::npos && authority_text.find(']', port_colon) == std::string_view::npos) {
    host_text = authority_text.substr(0, port_colon);
    port_text = authority_text.substr(port_colon + 1);
  }
  if (!port_text.empty()) {
    // The digit and length tests run before std::stoul, which throws on text without a number or
    // on one too large.
    if (!std::all_of(port_text.begin(), port_text.end(), digit) || port_text.size() > 5 ||
        std::stoul(std::string(port_text)) > 65535)
      return std::unexpected(base::Refusal("the address has an invalid port number"));
    // Going through a number drops leading zeros, so "0443" becomes "443" and is then cleared for
    // https.
    url.port = std::to_string(std::stoul(std::string(port_text)));
    if (url.port == default_port(url.scheme)) url.port.clear();
  }
  if (is_special) {
    DOVRIK_TRY(host, domain(host_text));
    url.host = std::move(*host);
  } else {
    // The host of another scheme keeps its case.
    url.host = encode(host_text, "");
  }
  url.path = hierarchical_path(path, is_special);
  return url;
}

std::string WebUrl::text() const {
  std::string out = scheme + ":";
  if (has_host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  if (has_query) out += "?" + query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

// Empty pieces are skipped, a name without "=" has an empty value, and only the first "=" splits:
// "a=1=2&&b" gives ("a", "1=2") and ("b", "").
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string name(pair.substr(0, eq)), value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      // Plus signs are replaced before the decoding, so an escaped "%2B" comes out as a real "+"
      // and not as a space.
      std::replace(name.begin(), name.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      pairs.emplace_back(percent_decode(name), percent_decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace dovrik::links
