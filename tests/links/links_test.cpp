// Links to the member's browser: the address as browsers write it, the chosen browser kept in links.json, and
// the program that gets the address as its one argument.
#include "links/links.h"

#include <gtest/gtest.h>

#include "context/site.h"
#include "links/web_url.h"
#include "shell/window.h"
#include "support/program_process.h"
#include "support/test_app.h"

namespace dovrik::links {
namespace {

using testing::eventually;

struct UrlCase {
  std::string text;
  std::string written;  // empty: refused
};

TEST(WebUrl, IsReadAndWrittenAsABrowserDoes) {
  const std::vector<UrlCase> cases = {
      {"https://WWW.Example.COM/a b", "https://www.example.com/a%20b"},
      {"HTTPS://example.com:443", "https://example.com/"},
      {"http://example.com:8080/./a/../b/?q r'#f g", "http://example.com:8080/b/?q%20r%27#f%20g"},
      {"  https://example.com/\t\"x\"<y>  ", "https://example.com/%22x%22%3Cy%3E"},
      {"https:example.com\\a\\b", "https://example.com/a/b"},
      {"https://ana:pw@example.com/", "https://ana:pw@example.com/"},
      {"dovrik://Auth/session/?browser=Chrome", "dovrik://Auth/session/?browser=Chrome"},
      {"mailto:ana@example.com?subject=a b", "mailto:ana@example.com?subject=a%20b"},
      {"about:blank", "about:blank"},
      {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9"},
      {"example.com/a", ""},
      {"https://", ""},
      {"https://example.com:99999/", ""},
      {"https://exa mple.com/", ""},
      {"https://exa<mple.com/", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.text);
    if (c.written.empty()) {
      EXPECT_FALSE(url) << c.text;
    } else {
      // The message is only built on failure, so error() is read only when there is one. A failure
      // here ends the whole test and leaves the later cases unchecked.
      ASSERT_TRUE(url) << c.text << ": " << url.error();
      EXPECT_EQ(url->text(), c.written) << c.text;
    }
  }
}

TEST(WebUrl, QueriesReadAsFormPairs) {
  // Five pairs come out: names without a value, and values without a name, still count, and +
  // reads as a space. Repeated names are kept in order, so a reader can tell that the first
  // browser is empty.
  auto pairs = form_pairs("browser=&browser=Chrome&a+b=c%20d&=x&flag");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"browser", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"a b", "c d"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"flag", ""}));
}

// A browser program and a default opener in `home` that note their arguments, one per line, in
// `<name>.argv` of the home.
std::filesystem::path install(const testing::TempHome& home, const std::string& name) {
  std::string notes = (home.path() / (name + ".argv")).string();
  // The notes go to a .part file that is then renamed, so the final name appears only when the
  // text is complete. Written directly, the file could be read half full by noted, which waits for
  // it to exist.
  auto program = home.write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + notes +
                                               ".part && mv " + notes + ".part " + notes + "\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

// The browser is found through its desktop entry, whose Exec line holds the full path and %u for
// the address. The program's path is returned so that a test can remove it later.
std::filesystem::path install_browsers(const testing::TempHome& home) {
  auto browser = install(home, "firefox");
  home.write(".local/share/applications/firefox-esr.desktop",
             "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=" + browser.string() + " %u\n");
  install(home, "xdg-open");
  return browser;
}

// What the program `name` of `home` was given, once it ran.
std::optional<std::string> noted(const testing::TempHome& home, const std::string& name) {
  auto file = home.path() / (name + ".argv");
  // The program runs in its own process, so its notes may come after the call has returned. If
  // none come within three seconds the result is empty, which equals no expected text and fails
  // the comparison.
  if (!eventually([&] { return std::filesystem::exists(file); }, std::chrono::seconds(3))) return std::nullopt;
  return testing::read_file(file);
}

class Links : public ::testing::Test {
 protected:
  Links() {
    browser = install_browsers(t.home);
    load_links(*t.app);
  }
  // The links:: prefix is needed, as this member hides the free function of the same name inside
  // the class.
  std::optional<std::string> noted(const std::string& name) { return links::noted(t.home, name); }
  std::string links_file() const { return testing::read_file(t.home.path() / ".config/com.dovrik.desktop/links.json"); }
  std::string site_host() const { return parse_web_url(context::site_address())->host; }

  testing::TestApp t;
  std::filesystem::path browser;
};

TEST_F(Links, TheChosenBrowserGetsTheSitesAddressAsOneArgument) {
  take_deep_link(*t.app, "dovrik://auth/session?browser=Firefox");
  EXPECT_EQ(links_file(), "{\n  \"browser\": \"Firefox\"\n}");
  // The capitals and the raw space show that the program is given the address as parsed and
  // written again, not the caller's text.
  auto answer = t.call("links_open", base::Json::object({{"url", "https://WWW." + site_host() + "/a b"}}));
  EXPECT_EQ(answer, shell::Answer::success(nullptr));
  EXPECT_EQ(noted("firefox"), "https://www." + site_host() + "/a%20b\n");
  EXPECT_FALSE(std::filesystem::exists(t.home.path() / "xdg-open.argv"));
}

TEST_F(Links, OnlyTheSiteOverHttpsLeavesThroughTheCommand) {
  // The hosts around the site's name test both ends: one adds a label in front, the other goes on
  // after it. Text that does not parse at all gets a different answer, checked after the loop.
  for (std::string url : std::vector<std::string>{"http://" + site_host() + "/", "https://evil." + site_host() + "/",
                          "https://" + site_host() + ".evil.com/", "file:///etc/passwd", "javascript:alert(1)"}) {
    EXPECT_EQ(t.call("links_open", base::Json::object({{"url", url}})),
              shell::Answer::failure("Not allowed to open url"))
        << url;
  }
  EXPECT_EQ(t.call("links_open", base::Json::object({{"url", "not a url"}})),
            shell::Answer::failure("relative URL without a base"));
  EXPECT_FALSE(std::filesystem::exists(t.home.path() / "xdg-open.argv"));
}

TEST_F(Links, WithoutABrowserOfTheTableTheDefaultOpensTheLink) {
  take_deep_link(*t.app, "dovrik://auth/session?browser=Opera");
  EXPECT_EQ(t.call("links_open", base::Json::object({{"url", "https://" + site_host() + "/x?a=1"}})),
            shell::Answer::success(nullptr));
  EXPECT_EQ(noted("xdg-open"), "https://" + site_host() + "/x?a=1\n");
}

TEST_F(Links, DeepLinksThatBreakTheRuleChangeNothing) {
  // A path with extra slashes at its end is still accepted, which puts a known choice in the file
  // for the refused links to leave alone.
  take_deep_link(*t.app, "dovrik://auth/session//?browser=Chrome");
  const std::string kept = "{\n  \"browser\": \"Chrome\"\n}";
  ASSERT_EQ(links_file(), kept);
  // Each link breaks the rule in one place: path, capital in the host, missing path, scheme, an
  // empty first browser that a later one does not replace, 33 letters, a space once decoded, a
  // hyphen, or no browser at all.
  for (std::string link : std::vector<std::string>{"dovrik://auth/sessions?browser=Brave", "dovrik://Auth/session?browser=Brave",
                           "dovrik://auth?browser=Brave", "other://auth/session?browser=Brave",
                           "dovrik://auth/session?browser=&browser=Brave",
                           "dovrik://auth/session?browser=" + std::string(33, 'a'),
                           "dovrik://auth/session?browser=Bra%20ve", "dovrik://auth/session?browser=Bra-ve",
                           "dovrik://auth/session?other=Brave"}) {
    take_deep_link(*t.app, link);
    EXPECT_EQ(links_file(), kept) << link;
  }
}

TEST_F(Links, ABrowserThatWillNotStartHandsTheLinkToTheDefault) {
  take_deep_link(*t.app, "dovrik://auth/session?browser=Firefox");
  // Removed only after the choice is made, so the desktop entry still names a program that cannot
  // start. The caller is told of success all the same, since the default opener took the link.
  std::filesystem::remove(browser);
  EXPECT_EQ(t.call("links_open", base::Json::object({{"url", "https://" + site_host() + "/"}})),
            shell::Answer::success(nullptr));
  EXPECT_EQ(noted("xdg-open"), "https://" + site_host() + "/\n");
}

struct KeptCase {
  std::string file;
  bool chosen;
};

// Does not use the Links fixture, whose constructor loads the links before a test could write the
// file. A value that is not text, a repeated key or text after the object counts as no choice,
// while trailing white space does no harm.
TEST(KeptLinks, AKeptChoiceIsReadBackAtTheNextStart) {
  const std::vector<KeptCase> cases = {
      {"{\n  \"browser\": \"Firefox\"\n}", true}, {"{\"browser\":\"Firefox\"}  \n", true},
      {"{}", false}, {"{\"browser\":null}", false}, {"{\"browser\":7}", false},
      {"{\"browser\":\"Firefox\",\"browser\":\"Firefox\"}", false}, {"{\"browser\":\"Firefox\"} x", false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so notes left by an earlier one cannot be taken for this one's.
    testing::TestApp next;
    install_browsers(next.home);
    next.home.write(".config/com.dovrik.desktop/links.json", c.file);
    load_links(*next.app);
    // An address outside the site opens here, so the limit to the site belongs to the links_open
    // command and not to this function.
    EXPECT_TRUE(open_in_browser(*next.app, "https://example.com/")) << c.file;
    EXPECT_EQ(noted(next.home, c.chosen ? "firefox" : "xdg-open"), "https://example.com/\n") << c.file;
  }
}

TEST_F(Links, ANewWindowOfAPageNeverOpensAndWebAndMailGoToTheBrowser) {
  auto main = t.app->window("main");
  EXPECT_FALSE(open_link_outside(*main, "about:blank", base::Json::object()));
  EXPECT_FALSE(open_link_outside(*main, "app://localhost/index.html", base::Json::object()));
  // Has to come before the mailto link, which makes xdg-open write this very file. The result is
  // false for that link too: it says that no window opens, not that the link went nowhere.
  EXPECT_FALSE(std::filesystem::exists(t.home.path() / "xdg-open.argv"));
  EXPECT_FALSE(open_link_outside(*main, "mailto:ana@example.com", base::Json::object()));
  EXPECT_EQ(noted("xdg-open"), "mailto:ana@example.com\n");
}

}  // namespace
}  // namespace dovrik::links
