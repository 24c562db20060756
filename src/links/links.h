#pragma once
// Links that leave the program open in the member's own browser; the member names that browser through a deep
// link (dovrik://auth/session?browser=...), kept in links.json in the data folder and read back at every start.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "shell/app.h"
#include "shell/window.h"

namespace dovrik::links {

// The chosen browser, managed by load_links.
struct Links {
  std::mutex lock;
  std::optional<std::string> browser;
  std::filesystem::path file;  // links.json, fixed by load_links
};

// What the browser's name stands for on this machine: the ids of its desktop entries, in order of preference.
struct Browser {
  std::string_view name;
  std::string_view program;  // the name the log gives it
  std::vector<std::string_view> entries;
};
const std::vector<Browser>& browsers();

// Reads links.json (a missing or unreadable file: no browser) and registers the state.
void load_links(const shell::App& app);
// A deep link naming the chosen browser; any other address is ignored.
void take_deep_link(const shell::App& app, const std::string& url);
// The chosen browser's program, else this desktop's default, with the address as its one argument.
std::expected<void, base::Refusal> open_in_browser(const shell::App& app, const std::string& url);
// The command: only the maker's site over https leaves through it.
std::expected<void, base::Refusal> links_open(const shell::App& app, const std::string& url);
// A page's request for a new window: a web or mail address goes to the browser; no window ever opens.
bool open_link_outside(const shell::Window& window, const std::string& url, const base::Json& features);

}  // namespace dovrik::links
