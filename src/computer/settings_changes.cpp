/*
 * Each function here hands change_settings an edit of Config. The adders look for an equal entry
 * first, so a repeated call does not lengthen the list, while the removers erase every match. What
 * counts as equal differs by list: exact text, the same path, letters without regard to ASCII
 * case, or the form display_path gives.
 */
#include "computer/settings_changes.h"

#include <algorithm>

#include "base/text.h"
#include "computer/path_text.h"

namespace dovrik::computer {
namespace {

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The member pointer picks which list of Config is edited. Entries are compared as exact text, so
// "/a" and "/a/" would stand as two entries.
std::optional<std::string> append_unless_listed(Computer& c, std::vector<std::string> Config::*list,
                                                const std::string& text) {
  return c.change_settings([&](Config& cfg) {
    if (!listed(cfg.*list, text)) (cfg.*list).push_back(text);
  });
}

template <class Pred>
void remove_where(std::vector<std::string>& list, Pred pred) {
  // remove_if moves the kept entries forward in their order and erase cuts off the tail, so
  // duplicates of a match go too.
  list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

}  // namespace

bool folder_listed(const std::vector<std::string>& list, std::string_view folder) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return same_path(e, folder); });
}

// For example " /work/app// " gives "/work/app"; an argument of slashes alone gives an empty key.
std::string folder_key(std::string_view argument) {
  std::string_view key = base::trim_white_space(argument);
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  return std::string(key);
}

std::optional<std::string> add_folder(Computer& c, const std::string& folder) {
  return append_unless_listed(c, &Config::folders, folder);
}

std::optional<std::string> remove_folder(Computer& c, const std::string& folder) {
  std::string home = c.home_folder().string();
  return c.change_settings([&](Config& cfg) {
    // The caller may pass the stored text or the form display_path makes of it for this home
    // folder; either finds the entry.
    remove_where(cfg.folders, [&](const std::string& e) { return e == folder || display_path(e, home) == folder; });
  });
}

std::optional<std::string> switch_on(Computer& c, const std::string& home) {
  return c.change_settings([&](Config& cfg) {
    cfg.enabled = true;
    // Only an empty list gets the home folder. switch_off leaves the folders alone, so switching
    // on again brings back the earlier choice.
    if (cfg.folders.empty()) cfg.folders = {home};
  });
}

std::optional<std::string> switch_off(Computer& c) {
  return c.change_settings([](Config& cfg) { cfg.enabled = false; });
}

void set_never_app(Computer& c, const std::string& app, bool never) {
  c.change_settings([&](Config& cfg) {
    // The old entry goes before the new one is added, so one app never stands twice in different
    // case: {"Notes"} with "notes" and true becomes {"notes"}. An empty name adds nothing.
    remove_where(cfg.never_apps, [&](const std::string& e) { return base::equal_ignoring_ascii_case(e, app); });
    if (never && !app.empty()) cfg.never_apps.push_back(app);
  });
}

void add_server(Computer& c, const std::string& server) { append_unless_listed(c, &Config::servers, server); }

void remove_server(Computer& c, const std::string& server) {
  c.change_settings([&](Config& cfg) { remove_where(cfg.servers, [&](const std::string& e) { return e == server; }); });
}

void add_coding_folder(Computer& c, const std::string& folder_text, const std::filesystem::path& folder) {
  c.change_settings([&](Config& cfg) {
    // The check compares `folder` by path, but what is stored is the caller's own text for it.
    if (!folder_listed(cfg.coding, folder.string())) cfg.coding.push_back(folder_text);
  });
}

void add_coding_full_folder(Computer& c, const std::string& folder) {
  c.change_settings([&](Config& cfg) {
    if (!folder_listed(cfg.coding_full, folder)) cfg.coding_full.push_back(folder);
  });
}

void remove_coding_full_folder(Computer& c, const std::string& folder,
                               const std::function<void(std::string_view folder)>& stop_sessions) {
  std::string key = folder_key(folder);
  std::string home = c.home_folder().string();
  c.change_settings([&](Config& cfg) {
    remove_where(cfg.coding_full, [&](const std::string& e) { return e == key || display_path(e, home) == key; });
  });
  // Runs after change_settings has returned, whatever it returned; an empty function is allowed.
  if (stop_sessions) stop_sessions(folder);
}

void forget_pairing(Computer& c) {
  c.change_settings([](Config& cfg) { cfg.pairing.reset(); });
}

void set_finder_off(Computer& c, bool enabled) {
  c.change_settings([&](Config& cfg) { cfg.finder_off = !enabled; });
}

void set_pairing(Computer& c, const std::string& token, const std::string& api, const std::string& user) {
  c.change_settings([&](Config& cfg) { cfg.pairing = Pairing{token, api, user}; });
}

}  // namespace dovrik::computer
