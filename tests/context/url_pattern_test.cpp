/*
 * Exercises the reading of web addresses and the patterns they are matched against. parse_url
 * splits a text into parts and normalises them, and UrlPattern compares those parts instead of the
 * raw text, so two spellings of one address match alike. ComponentPattern is the wildcard matcher
 * for a single text, and LabelPattern applies wildcards to labels. Whatever the parsers cannot
 * read is refused, with no attempt at a guess.
 */
#include "context/url_pattern.h"

#include <gtest/gtest.h>

namespace dovrik::context {
namespace {

TEST(ParseUrl, SplitsAsABrowserDoes) {
  struct Row {
    const char* text;
    const char *scheme, *host, *port, *path, *query, *fragment;
  };
  for (auto r : {Row{"https://Dovrik.COM", "https", "dovrik.com", "", "/", "", ""},
                 Row{"HTTPS://a.b:443/x?q=1#f", "https", "a.b", "", "/x", "q=1", "f"},
                 Row{"http://a.b:80/", "http", "a.b", "", "/", "", ""},
                 Row{"http://a.b:0443/", "http", "a.b", "443", "/", "", ""},
                 Row{"https://u:p@a.b/#x?y", "https", "a.b", "", "/", "", "x?y"},
                 Row{"https://a.b\\@c.d/", "https", "a.b", "", "\\@c.d/", "", ""},
                 Row{"https://x@y@a.b/", "https", "a.b", "", "/", "", ""},
                 Row{"https://[::1]:8080/p", "https", "[::1]", "8080", "/p", "", ""},
                 Row{"app://localhost/index.html", "app", "localhost", "", "/index.html", "", ""}}) {
    auto url = parse_url(r.text);
    ASSERT_TRUE(url.has_value()) << r.text << ": " << url.error();
    EXPECT_EQ(url->scheme, r.scheme) << r.text;
    EXPECT_EQ(url->host, r.host) << r.text;
    EXPECT_EQ(url->port, r.port) << r.text;
    EXPECT_EQ(url->path, r.path) << r.text;
    EXPECT_EQ(url->query, r.query) << r.text;
    EXPECT_EQ(url->fragment, r.fragment) << r.text;
  }
}

TEST(ParseUrl, RefusesWhatItCannotReadSafely) {
  // Refused are texts without "//" or a host, hosts with percent signs, spaces or non-ASCII bytes,
  // ports that are no number or exceed 65535, a line break at the end and an unclosed bracket.
  for (const char* bad : {"", "about:blank", "null", "data:text/html,x", "https:dovrik.com", "//dovrik.com/",
                          "https://", "https:///x", "https://dovrik%2Ecom/", "https://dovrik.com:99999/",
                          "https://dovrik.com:-1/", "https://dovrik.com:x/", "https://dov rik.com/",
                          "https://dovrik.com/\n", "https://d\xC3\xB6vrik.com/", "1https://a.b/", "https://[::1/"})
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
}

TEST(ComponentPattern, WildcardsMatchAnyRun) {
  struct Row {
    const char* pattern;
    const char* value;
    bool matches;
  };
  for (auto r : {Row{"*", "", true}, Row{"*", "anything", true}, Row{"", "", true}, Row{"", "x", false},
                 Row{"/*", "/", true}, Row{"/*", "/a/b", true}, Row{"/*", "\\a", false}, Row{"main", "main", true},
                 Row{"main", "mainx", false}, Row{"main", "Main", false}, Row{"a*c", "abbbc", true},
                 Row{"a*c", "abcx", false}, Row{"*.example", "x.example", true}, Row{"*.example", "example", false},
                 Row{"a*b*c", "aXbYbZc", true}})
    EXPECT_EQ(ComponentPattern(r.pattern).matches(r.value), r.matches) << r.pattern << " ~ " << r.value;
}

TEST(UrlPattern, MatchesSchemeHostPortAndPath) {
  auto pattern = UrlPattern::parse("https://www.example.com/*");
  ASSERT_TRUE(pattern.has_value());
  struct Row {
    const char* url;
    bool matches;
  };
  for (auto r : {Row{"https://www.example.com/", true}, Row{"https://www.example.com", true},
                 Row{"https://WWW.example.com/a?b#c", true}, Row{"https://www.example.com:443/", true},
                 Row{"http://www.example.com/", false}, Row{"https://example.com/", false},
                 Row{"https://www.example.com:444/", false}, Row{"https://www.example.com.evil/", false},
                 Row{"https://www.example.com\\@x/", false}}) {
    auto url = parse_url(r.url);
    ASSERT_TRUE(url.has_value()) << r.url;
    EXPECT_EQ(pattern->matches(*url), r.matches) << r.url;
  }
  // A pattern without a path accepts any path, whereas one with a path and no star accepts that
  // path alone, so /desktop does not cover /desktop2.
  auto any_path = UrlPattern::parse("https://example.com");
  ASSERT_TRUE(any_path.has_value());
  EXPECT_TRUE(any_path->matches(*parse_url("https://example.com/deep/path")));
  auto one_path = UrlPattern::parse("https://example.com/desktop");
  EXPECT_FALSE(one_path->matches(*parse_url("https://example.com/desktop2")));
}

TEST(UrlPattern, RefusesSyntaxItDoesNotRead) {
  // Named parts, groups, braces, queries and user information are refused outright. Taken
  // literally, such a pattern would match something other than what its writer meant.
  for (const char* bad : {"", "example.com/*", "https://", "https:///*", "https://:id.example.com/*",
                          "https://example.com/(a|b)", "https://example.com/*?q", "https://{a,b}.com/*",
                          "https://example.com:port/*", "https://u@example.com/*"})
    EXPECT_FALSE(UrlPattern::parse(bad).has_value()) << bad;
}

TEST(LabelPattern, PlainLabelsMatchOnlyThemselves) {
  auto main = LabelPattern::parse("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->matches("main"));
  EXPECT_FALSE(main->matches("main2"));
  EXPECT_FALSE(main->matches("MAIN"));
  // The star is the one wildcard for labels. A question mark or brackets make the pattern invalid
  // instead of standing for themselves.
  EXPECT_TRUE(LabelPattern::parse("pane-*")->matches("pane-1"));
  for (const char* bad : {"", "ma?n", "[main]"}) EXPECT_FALSE(LabelPattern::parse(bad).has_value()) << bad;
}

}  // namespace
}  // namespace dovrik::context
