/*
 * Opens links in the browser the user chose, or in the system's default one. load_links puts the
 * choice from links.json into a shared Links state, and take_deep_link replaces it there and on
 * disk. links_open, for page requests, and open_link_outside, for links leaving a window, each
 * apply their own address rules and then call open_in_browser. load_links has to run first, as
 * take_deep_link does nothing without the state.
 */
#include "links/links.h"

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/refusal.h"
#include "base/try.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "context/site.h"
#include "links/web_url.h"

namespace dovrik::links {
namespace {

constexpr std::uintmax_t kLargestLinksFile = 1 << 16;

// A missing, oversized, malformed or differently shaped file all give no value, which later means
// the default browser.
std::optional<std::string> read_browser(const std::filesystem::path& file) {
  std::error_code error;
  // On failure file_size returns the largest uintmax_t, so a missing file already fails the size
  // test.
  if (std::filesystem::file_size(file, error) > kLargestLinksFile || error) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto kept = base::parse_json_strict(text);
  if (!kept || !kept->is_object()) return std::nullopt;
  const base::Json* browser = base::member(*kept, "browser");
  if (browser == nullptr || browser->is_null() || !browser->is_string()) return std::nullopt;
  return browser->get<std::string>();
}

// Limits a name to 1 to 32 ASCII letters and digits. It does not require a known browser: "Opera"
// passes, matches no table entry and leads to the default browser.
bool name_rule(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Empty when the configured site address does not parse.
std::string site_host() {
  auto site = parse_web_url(context::site_address());
  return site ? site->host : std::string();
}

}  // namespace

const std::vector<Browser>& browsers() {
  static const std::vector<Browser> table = {
      {"Edge", "microsoft-edge", {"microsoft-edge.desktop", "com.microsoft.Edge.desktop"}},
      {"Chrome", "google-chrome", {"google-chrome.desktop", "com.google.Chrome.desktop"}},
      {"Firefox", "firefox", {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop"}},
      {"Brave", "brave-browser", {"brave-browser.desktop", "com.brave.Browser.desktop"}},
  };
  return table;
}

void load_links(const shell::App& app) {
  const auto& folders = app.platform().folders;
  // Without a roaming data folder the file is looked for in the current directory.
  std::filesystem::path folder = folders && folders->roaming_app_data()
                                     ? computer::data_folder(*folders)
                                     : std::filesystem::path(".");
  std::filesystem::path file = folder / "links.json";
  // The state is registered even when no choice was read, so that a later deep link has a place to
  // store one.
  auto state = std::make_shared<Links>();
  state->browser = read_browser(file);
  state->file = file;
  app.manage(state);
}

void take_deep_link(const shell::App& app, const std::string& text) {
  auto state = app.state<Links>();
  auto url = parse_web_url(text);
  if (!state || !url || url->scheme != "dovrik" || url->host != "auth") return;
  std::string_view path = url->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path != "/session") return;
  std::optional<std::string> name;
  // The first "browser" pair decides; if its value breaks the name rule, a later valid one is not
  // tried.
  for (auto& [key, value] : form_pairs(url->query))
    if (key == "browser") {
      name = value;
      break;
    }
  if (!name || !name_rule(*name)) return;
  std::filesystem::path file;
  {
    // The choice changes under the lock, but the file is written after its release, so disk work
    // does not hold up open_in_browser.
    std::lock_guard lock(state->lock);
    state->browser = *name;
    file = state->file;
  }
  const auto& writes = app.platform().writes;
  // From here on only the file is at stake: if it cannot be written, the new choice still holds
  // for this run.
  if (file.empty() || !writes) return;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  (void)computer::files::replace_file(*writes, file, base::to_pretty(base::Json::object({{"browser", *name}})));
}

// Tries each desktop entry of the chosen browser in table order and stops at the first that
// starts. With no choice, an unknown name or no entry that starts, it falls through to xdg-open.
std::expected<void, base::Refusal> open_in_browser(const shell::App& app, const std::string& url) {
  std::optional<std::string> name;
  if (auto state = app.state<Links>()) {
    std::lock_guard lock(state->lock);
    name = state->browser;
  }
  const auto& platform = app.platform();
  if (!platform.launcher) return std::unexpected(base::Refusal("no program opens links on this computer"));
  for (const Browser& b : browsers()) {
    // The comparison is exact, so "firefox" does not select "Firefox".
    if (!name || *name != b.name) continue;
    std::expected<void, base::Refusal> started = std::unexpected(base::Refusal("not installed"));
    for (auto id : b.entries) {
      auto entry = platform.installed_apps ? platform.installed_apps->find_installed_app(id) : std::nullopt;
      if (!entry || entry->extension() != ".desktop") continue;
      started = platform.launcher->start_with_argument(*entry, url);
      if (started) return {};
    }
    base::log_line("dovrik", std::string(b.program) + ": would not open a link; opening it in the default browser");
  }
  return platform.launcher->start_with_argument("xdg-open", url);
}

std::expected<void, base::Refusal> links_open(const shell::App& app, const std::string& text) {
  DOVRIK_TRY(url, parse_web_url(text));
  std::string site = site_host();
  bool allowed = url->scheme == "https" && url->has_host && (url->host == site || url->host == "www." + site);
  if (!allowed) return std::unexpected(base::Refusal("Not allowed to open url"));
  return open_in_browser(app, url->text());
}

// Returns false on every path, whether or not a browser was started; a failed start is only
// logged.
bool open_link_outside(const shell::Window& window, const std::string& text, const base::Json&) {
  auto url = parse_web_url(text);
  auto core = window.app_core();
  if (!url || !core) return false;
  // Web links need a host, while a mailto address has none and carries its recipient in the path,
  // so each kind is tested on a different part.
  bool web = (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
  bool mail = url->scheme == "mailto" && !url->path.empty();
  if (!web && !mail) return false;
  if (auto opened = open_in_browser(shell::App(core), url->text()); !opened)
    base::log_line("dovrik", "could not open a link in the browser: " + opened.error().sentence);
  return false;
}

}  // namespace dovrik::links
