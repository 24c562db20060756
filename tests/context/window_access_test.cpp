/*
 * Pins which commands the windows main and glance may call, and from which page addresses. Several
 * tests read one shared AppContext, either through may_call, which takes the address as text, or
 * through the grants in its access table. Elsewhere page_origin turns an address into an origin,
 * for which grants_for returns the matching grants or nothing. Tests that change a table build
 * their own with build_window_access, so the shared one stays as built.
 */
#include "context/window_access.h"

#include <gtest/gtest.h>

#include <set>

#include "context/acl.h"
#include "context/app_context.h"
#include "context/site.h"
#include "support/fake_program_icon.h"

namespace dovrik::context {
namespace {

const AppContext& context() {
  static const AppContext c = *build_app_context(start_assets(), testing::FakeProgramIcon{});
  return c;
}

std::string host() { return parse_url(site_address())->host; }
std::string page(std::string_view prefix, std::string_view rest = "/desktop") {
  return std::string(prefix) + host() + std::string(rest);
}

struct Call {
  const char* window;
  std::string url;
  const char* command;
  bool allowed;
};

TEST(WindowAccess, DecisionTable) {
  auto site = page("https://");
  auto www = page("https://www.");
  // Some refused rows hold the site's name without being on the site. Before an @ it is only user
  // information, so the real host is evil.example; in the row with a backslash, that reads as a
  // slash and ends the host at evil.example. Port 443 passes because it is the default for https.
  const Call calls[] = {
      {"main", site, "computer_list", true},
      {"main", www, "computer_list", true},
      {"main", page("https://", "/desktop/settings?tab=1#folders"), "computer_pair", true},
      {"main", page("https://", ""), "computer_status", true},
      {"main", page("https://", ":443/desktop"), "computer_list", true},
      {"main", page("HTTPS://", "/desktop"), "computer_list", true},
      {"main", site, "resident_open", false},
      {"glance", site, "computer_status", false},
      {"glance", site, "resident_status", true},
      {"glance", www, "resident_open", true},
      {"glance", site, "plugin:app|version", true},
      {"main", site, "plugin:app|version", true},
      {"main", site, "resident_status", true},
      {"glance", site, "plugin:event|listen", false},
      {"glance", site, "plugin:window|inner_size", false},
      {"main", site, "plugin:event|listen", true},
      {"main", site, "plugin:deep-link|get_current", true},
      {"main", site, "plugin:window|start_dragging", true},
      {"main", site, "plugin:window|set_title", false},
      {"main", site, "plugin:window|close", false},
      {"main", site, "plugin:webview|print", false},
      {"main", site, "plugin:app|exit", false},
      {"main", site, "plugin:updater|check", false},
      // Only https on the site's own two hosts and default port.
      {"main", page("http://"), "computer_list", false},
      {"main", page("http://www."), "computer_list", false},
      {"main", page("https://app."), "computer_list", false},
      {"main", page("https://www.www."), "computer_list", false},
      {"main", page("https://evil"), "computer_list", false},
      {"main", page("https://", ".evil.example/desktop"), "computer_list", false},
      {"main", page("https://", ":8443/desktop"), "computer_list", false},
      {"main", page("https://", "./desktop"), "computer_list", false},
      {"main", page("https://evil.example\\@"), "computer_list", false},
      {"main", page("https://", "@evil.example/desktop"), "computer_list", false},
      {"main", "https://evil.example/?" + host(), "computer_list", false},
      {"main", "https://evil.example/" + site, "computer_list", false},
      {"main", page("wss://"), "computer_list", false},
      // The program's own pages and pages with no address of their own.
      {"main", "app://localhost/index.html", "computer_list", false},
      {"main", "app://localhost/index.html", "plugin:app|version", false},
      {"main", "about:blank", "computer_list", false},
      {"main", "null", "computer_list", false},
      {"main", "", "computer_list", false},
      // Window labels and command names match exactly.
      {"settings", site, "computer_list", false},
      {"Main", site, "computer_list", false},
      {"", site, "computer_list", false},
      {"main ", site, "computer_list", false},
      {"main", site, "Computer_list", false},
      {"main", site, "computer_list ", false},
      {"main", site, "", false},
      {"main", site, "plugin:app|version ", false},
  };
  for (const auto& call : calls)
    EXPECT_EQ(context().may_call(call.window, call.url, call.command), call.allowed)
        << call.window << " " << call.url << " " << call.command;
}

// Asks only about commands that are keys of the allowed table, and only from the bare https host,
// so a grant for www alone would not show here.
std::set<std::string> callable(std::string_view window) {
  std::set<std::string> out;
  for (const auto& [command, grants] : context().access.allowed)
    if (context().may_call(window, page("https://"), command)) out.insert(command);
  return out;
}

TEST(WindowAccess, CountsOfTheTable) {
  const auto& access = context().access;
  EXPECT_EQ(access.allowed.size(), 83u);
  size_t grants = 0;
  for (const auto& [command, list] : access.allowed) grants += list.size();
  // 82 commands for main and 3 for glance make 85 pairs of window and command, each granted once
  // for www and once for the bare host: 85 × 2 = 170. The keys number 83 because version and
  // resident_status serve both windows.
  EXPECT_EQ(grants, 170u);
  EXPECT_TRUE(access.denied.empty());
  EXPECT_TRUE(access.command_scopes.empty());
  EXPECT_TRUE(access.global_scopes.empty());
  EXPECT_TRUE(access.app_commands_need_grant);
  EXPECT_EQ(callable("main").size(), 82u);
  EXPECT_EQ(callable("glance"), (std::set<std::string>{"plugin:app|version", "resident_open", "resident_status"}));
}

// The main window's shell commands follow the manifests: core:window's default set and
// start_dragging, core:event's default set, version, and deep links' get_current.
TEST(WindowAccess, MainWindowGetsTheOwnCommandsAndTheShellCommandsOfTheManifests) {
  std::set<std::string> expected;
  for (auto c : own_commands())
    if (c != "resident_open") expected.insert(std::string(c));
  // Expands a manifest's default set into its permissions, and those into their allowed commands.
  // Key and group are passed apart because the commands of core:window are called
  // plugin:window|..., without the core: part.
  auto add_default = [&](const char* key, const char* group) {
    for (const auto& member : context().acl.at(key).default_set->permissions)
      for (const auto& c : context().acl.at(key).permissions.at(member).allowed_commands)
        expected.insert("plugin:" + std::string(group) + "|" + c);
  };
  add_default("core:window", "window");
  add_default("core:event", "event");
  add_default("deep-link", "deep-link");
  expected.insert("plugin:window|start_dragging");
  expected.insert("plugin:app|version");
  // The comparison below would still pass if manifests and table grew together; the fixed count
  // makes such a change show.
  EXPECT_EQ(expected.size(), 82u);
  EXPECT_EQ(callable("main"), expected);
}

TEST(WindowAccess, GrantsKeepTheirOrder) {
  const auto& access = context().access;
  // Gives the window of each grant in list order. The label is found by trying the pattern on
  // main, with glance for the other outcome.
  auto windows = [&](const char* command) {
    std::vector<std::string> out;
    for (const auto& g : access.allowed.at(command)) {
      EXPECT_EQ(g.window_patterns.size(), 1u);
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_ref.has_value());
      EXPECT_FALSE(g.source.local);
      out.push_back(g.window_patterns[0].matches("main") ? "main" : "glance");
    }
    return out;
  };
  EXPECT_EQ(windows("resident_status"), (std::vector<std::string>{"main", "main", "glance", "glance"}));
  EXPECT_EQ(windows("plugin:app|version"), (std::vector<std::string>{"main", "main", "glance", "glance"}));
  EXPECT_EQ(windows("resident_open"), (std::vector<std::string>{"glance", "glance"}));
  EXPECT_EQ(windows("computer_list"), (std::vector<std::string>{"main", "main"}));
  // www first, then the bare host
  auto www = *parse_url(page("https://www."));
  auto bare = *parse_url(page("https://"));
  const auto& list = access.allowed.at("computer_list");
  EXPECT_TRUE(list[0].source.pattern->matches(www));
  EXPECT_FALSE(list[0].source.pattern->matches(bare));
  EXPECT_TRUE(list[1].source.pattern->matches(bare));

  // The key must exist and not be the last, since the entry after it is read. Keys sort by byte: _
  // (0x5F) comes before e (0x65), so computer_open_privacy precedes computer_openers.
  auto next_key = [&](const char* key) { return std::next(access.allowed.find(key))->first; };
  EXPECT_EQ(next_key("notify_withdraw"), "plugin:app|version");
  EXPECT_EQ(next_key("computer_open_privacy"), "computer_openers");
  EXPECT_EQ(next_key("computer_coding"), "computer_coding_full");
}

TEST(WindowAccess, PassingCallsCarryTheirMatchingGrants) {
  const auto& access = context().access;
  auto origin = AppContext::page_origin(page("https://www."));
  auto grants = access.grants_for("resident_status", "glance", "glance", origin);
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 1u);
  // The list runs main www, main bare, glance www, glance bare, so glance on www matches index 2
  // alone. The result points into the table rather than copying, so the table must outlive it.
  EXPECT_EQ((*grants)[0], &access.allowed.at("resident_status")[2]);
}

TEST(WindowAccess, ADeniedGrantRefusesWhateverTheWindow) {
  auto access = *build_window_access(host());
  CommandGrant deny;
  deny.source.pattern = *UrlPattern::parse(page("https://", "/*"));
  deny.window_patterns.push_back(*LabelPattern::parse("glance"));
  // The entry names glance, yet main is refused too: for a denied command only the page's source
  // counts. www still passes because the pattern holds the bare host alone.
  access.denied["computer_list"].push_back(deny);
  EXPECT_FALSE(access.grants_for("computer_list", "main", "main", AppContext::page_origin(page("https://"))));
  EXPECT_TRUE(access.grants_for("computer_list", "main", "main", AppContext::page_origin(page("https://www."))));
}

TEST(WindowAccess, OwnCommandsFromOwnPagesSkipTheTableOnlyWhenNoGrantIsNeeded) {
  auto access = *build_window_access(host());
  auto local = AppContext::page_origin("app://localhost/index.html");
  EXPECT_TRUE(local.local);
  EXPECT_FALSE(access.grants_for("computer_list", "main", "main", local));
  // With the flag off, the app's own commands pass from a local page even for a window no grant
  // names. Plugin commands still need a grant, and a foreign page gains nothing.
  access.app_commands_need_grant = false;
  EXPECT_TRUE(access.grants_for("computer_list", "elsewhere", "elsewhere", local));
  EXPECT_FALSE(access.grants_for("plugin:app|version", "main", "main", local));
  EXPECT_FALSE(access.grants_for("computer_list", "main", "main", AppContext::page_origin("https://evil.example/")));
}

// Parentheses and braces are syntax in URL patterns, so such a domain would not stand for itself.
// A failed parse yields no table at all.
TEST(WindowAccess, ADomainThatDoesNotParseStopsTheBuilding) {
  for (const char* domain : {"", "exa(mple).com", "a b.com", "x.com/{p}"})
    EXPECT_FALSE(build_window_access(domain).has_value()) << domain;
}

TEST(WindowAccess, RefusalText) {
  EXPECT_EQ(not_allowed_text("computer_list"), "Command computer_list not allowed by ACL");
}

}  // namespace
}  // namespace dovrik::context
