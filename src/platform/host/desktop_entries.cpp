/*
 * Finds the desktop entries installed on the system and uses them to name, choose and start
 * programs. The environment gives the folders to search in order of precedence, the user's own
 * first. Entry files are parsed into groups of keys, and the lookups by name, program path or file
 * type go through the list that entries builds afresh on each call, so a new install is seen
 * without a restart. The launcher turns the chosen entry's Exec line into arguments and spawns the
 * program.
 */
#include "platform/host/desktop_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "base/refusal.h"
#include "base/text.h"
#include "base/try.h"
#include "platform/host/programs.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Counts every item met in one call of entries, folders included and all data folders together, so
// a huge tree cannot hold up a lookup for long.
constexpr std::size_t kLookedAtFiles = 5000;
constexpr std::uintmax_t kLargestSettingsFile = 1 << 20;

// The text of a small settings file; none for anything that is not a plain file.
std::optional<std::string> read_small_file(const fs::path& file) {
  std::error_code error;
  // On failure file_size returns the largest value, so a file that vanishes between the two tests
  // is refused as too large.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > kLargestSettingsFile || error)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A closing newline yields one more, empty line: "a\nb\n" gives "a", "b" and "". Callers have to
// skip empty lines. A carriage return before the newline is dropped.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string trim_ascii(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The groups of a desktop-entry style file: group → key → value, unlocalised keys only.
using Groups = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Groups and keys stay in file order, repeats included. Because group and value return the first
// match, a later repeat has no effect.
Groups read_groups(std::string_view text) {
  Groups groups;
  for (const std::string& raw : lines_of(text)) {
    std::string line = trim_ascii(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      groups.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    // A key ahead of the first group header belongs to no group and is ignored.
    if (groups.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim_ascii(std::string_view(line).substr(0, eq));
    // Leaves out translated keys such as Name[de], so the names are the untranslated ones.
    if (key.find('[') != std::string::npos) continue;
    groups.back().second.push_back({key, trim_ascii(std::string_view(line).substr(eq + 1))});
  }
  return groups;
}

// The result points into groups, which must outlive it.
const std::vector<std::pair<std::string, std::string>>* group(const Groups& groups, std::string_view name) {
  for (const auto& g : groups)
    if (g.first == name) return &g.second;
  return nullptr;
}

std::optional<std::string> value(const std::vector<std::pair<std::string, std::string>>& keys, std::string_view key) {
  for (const auto& [k, v] : keys)
    if (k == key) return v;
  return std::nullopt;
}

// The escapes of a string value: \s \n \t \r \\; a ';' list keeps "\;" as a plain ';'.
std::string unescape(std::string_view text, bool list = false) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case ';':
        // Stays escaped so that split_list can tell it from a separator.
        if (list) out += "\\;";
        else out += ';';
        break;
      // An unknown escape keeps its backslash. Exec needs this: the \" inside a quoted word must
      // reach split_exec unchanged.
      default: out += '\\'; out += next;
    }
  }
  return out;
}

// Empty items are dropped, so the customary closing separator adds nothing: "a;b;" gives two
// items.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ';') {
      current += ';';
      ++i;
    } else if (text[i] == ';') {
      if (!current.empty()) items.push_back(std::move(current));
      current.clear();
    } else {
      current += text[i];
    }
  }
  if (!current.empty()) items.push_back(std::move(current));
  return items;
}

// The Exec line split as the desktop-entry rules quote it.
std::optional<std::vector<std::string>> split_exec(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  // token tells an empty quoted word from no word at all: app "" x gives three words, the second
  // of them empty.
  bool quoted = false, token = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // Inside quotes a backslash escapes only these four characters; before another one it stands
      // for itself.
      if (c == '\\' && i + 1 < line.size() && std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
        current += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (token) tokens.push_back(std::move(current));
      current.clear();
      token = false;
    } else if (c == '"') {
      quoted = token = true;
    } else {
      current += c;
      token = true;
    }
  }
  // A quote that never closes leaves the word boundaries unknown, so the whole line is refused.
  if (quoted) return std::nullopt;
  if (token) tokens.push_back(std::move(current));
  return tokens;
}

// A folder can pass the X_OK test as well, hence the check for a regular file.
bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string lower_stem_of_id(std::string_view id) {
  std::string stem(id);
  if (stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
  return base::lower_full(stem);
}

// An unset or empty variable gives the fallback. Relative items are dropped, so a variable holding
// nothing else gives an empty list, not the fallback.
std::vector<std::string> env_list(const char* name, std::string_view fallback) {
  const char* set = std::getenv(name);
  std::string_view text = set != nullptr && *set != '\0' ? std::string_view(set) : fallback;
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    if (!item.empty() && item.front() == '/') items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

}  // namespace

// The order of data and config is the precedence that entries and default_for go by. Without HOME,
// a user folder is included only when its own variable holds an absolute path.
XdgDirs xdg_dirs_from_environment() {
  XdgDirs dirs;
  const char* home = std::getenv("HOME");
  std::string home_text = home != nullptr ? home : "";
  auto first = [&](const char* name, const char* below) {
    const char* set = std::getenv(name);
    if (set != nullptr && set[0] == '/') return fs::path(set);
    return home_text.empty() ? fs::path() : fs::path(home_text) / below;
  };
  if (auto data_home = first("XDG_DATA_HOME", ".local/share"); !data_home.empty()) dirs.data.push_back(data_home);
  for (auto& d : env_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) dirs.data.emplace_back(d);
  if (auto config_home = first("XDG_CONFIG_HOME", ".config"); !config_home.empty()) dirs.config.push_back(config_home);
  for (auto& d : env_list("XDG_CONFIG_DIRS", "/etc/xdg")) dirs.config.emplace_back(d);
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::string_view rest(desktop);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string one(rest.substr(0, colon));
      // Lower case because default_for puts the name in front of "-mimeapps.list".
      if (!one.empty()) dirs.desktops.push_back(base::ascii_lower(one));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (const char* path = std::getenv("PATH")) dirs.search_path = path;
  return dirs;
}

// Gives none unless the file is a readable application entry. Hidden entries and those whose
// program is missing are still returned; usable is what sorts them out.
std::optional<DesktopEntry> read_desktop_entry(const fs::path& file, std::string id) {
  auto text = read_small_file(file);
  if (!text) return std::nullopt;
  Groups groups = read_groups(*text);
  const auto* keys = group(groups, "Desktop Entry");
  if (keys == nullptr || value(*keys, "Type").value_or("") != "Application") return std::nullopt;
  DesktopEntry entry;
  entry.file = file;
  entry.id = std::move(id);
  entry.name = unescape(value(*keys, "Name").value_or(""));
  entry.exec = unescape(value(*keys, "Exec").value_or(""));
  entry.try_exec = unescape(value(*keys, "TryExec").value_or(""));
  entry.icon = unescape(value(*keys, "Icon").value_or(""));
  entry.no_display = value(*keys, "NoDisplay").value_or("") == "true";
  entry.hidden = value(*keys, "Hidden").value_or("") == "true";
  entry.terminal = value(*keys, "Terminal").value_or("") == "true";
  // Unescaping in list mode comes first and leaves \; alone, so split_list still sees which
  // separators are escaped.
  entry.mime_types = split_list(unescape(value(*keys, "MimeType").value_or(""), true));
  return entry;
}

// Builds the argument list from the Exec line. Files are put in after the line is split, so a
// space in a file name does not break it in two. A line without a file code passes no files.
std::optional<std::vector<std::string>> exec_arguments(const DesktopEntry& entry,
                                                       const std::vector<std::string>& files) {
  auto tokens = split_exec(entry.exec);
  if (!tokens || tokens->empty()) return std::nullopt;
  std::vector<std::string> argv;
  for (const std::string& token : *tokens) {
    // These take a single file: the first is used, the others are left out, and with no files the
    // word disappears.
    if (token == "%f" || token == "%u") {
      if (!files.empty()) argv.push_back(files.front());
      continue;
    }
    // Each file becomes an argument of its own.
    if (token == "%F" || token == "%U") {
      argv.insert(argv.end(), files.begin(), files.end());
      continue;
    }
    if (token == "%i") {
      if (!entry.icon.empty()) {
        argv.emplace_back("--icon");
        argv.push_back(entry.icon);
      }
      continue;
    }
    std::string out;
    // Tells a word emptied by its codes from one written empty. Without files, "--open=%f" becomes
    // "--open=" and stays, while "%d" leaves nothing and is dropped.
    const bool has_code = token.find('%') != std::string::npos;
    for (std::size_t i = 0; i < token.size(); ++i) {
      // A % at the end of a word has no code after it and is copied as it is.
      if (token[i] != '%' || i + 1 == token.size()) {
        out += token[i];
        continue;
      }
      switch (token[++i]) {
        case '%': out += '%'; break;
        case 'c': out += entry.name; break;
        case 'k': out += entry.file.native(); break;
        case 'f':
        case 'u':
          if (!files.empty()) out += files.front();
          break;
        default: break;  // the codes that stand alone, and the deprecated ones, give nothing inside a word
      }
    }
    // A word made only of codes that give nothing is dropped; an empty quoted word stays.
    if (!out.empty() || !has_code) argv.push_back(std::move(out));
  }
  if (argv.empty()) return std::nullopt;
  return argv;
}

// A name with a slash is already a path, so it is not searched for.
std::optional<fs::path> DesktopEntries::find_in_search_path(std::string_view name) const {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return find_on_path(name, dirs_.search_path);
}

// An entry counts when it is not hidden, has a command, and the program in TryExec, if given, is
// there and executable. NoDisplay plays no part here, so helper entries pass.
bool DesktopEntries::usable(const DesktopEntry& entry) const {
  if (entry.hidden || entry.exec.empty()) return false;
  if (entry.try_exec.empty()) return true;
  return entry.try_exec.front() == '/' ? is_executable_file(entry.try_exec)
                                       : find_in_search_path(entry.try_exec).has_value();
}

std::vector<DesktopEntry> DesktopEntries::entries() const {
  std::vector<DesktopEntry> found;
  std::set<std::string> seen;
  std::size_t looked_at = 0;
  for (const fs::path& data : dirs_.data) {
    fs::path applications = data / "applications";
    std::error_code error;
    fs::recursive_directory_iterator it(applications, error), end;
    // A data folder without an applications folder sets error, and the loop is skipped.
    for (; !error && it != end; it.increment(error)) {
      // Past the limit the entries found so far are returned, not an error.
      if (++looked_at > kLookedAtFiles) return found;
      if (it->path().extension() != ".desktop") continue;
      // The id is the path below applications with dashes for slashes: kde/viewer.desktop becomes
      // kde-viewer.desktop, the form in which mimeapps lists name it.
      std::string id = it->path().lexically_relative(applications).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen.insert(id).second) continue;  // an earlier folder's entry of the same id wins, even a hidden one
      auto entry = read_desktop_entry(it->path(), id);
      if (entry && usable(*entry)) found.push_back(std::move(*entry));
    }
  }
  return found;
}

// Looks through the globs2 files of all data folders and keeps the best match. Higher weight wins,
// then the longer pattern, and on a full tie the one read first, so an earlier folder goes ahead.
std::optional<std::string> DesktopEntries::mime_type_for(std::string_view file_name) const {
  const std::string lower_name = base::lower_full(file_name);
  struct Best {
    int weight = -1;
    std::size_t length = 0;
    std::string type;
  } best;
  for (const fs::path& data : dirs_.data) {
    auto text = read_small_file(data / "mime" / "globs2");
    if (!text) continue;
    for (const std::string& line : lines_of(*text)) {
      if (line.empty() || line.front() == '#') continue;
      // weight:type:glob[:flags]
      auto first = line.find(':');
      auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      std::string glob = line.substr(second + 1);
      bool case_sensitive = false;
      // What follows a third colon is a list of flags; cs asks for an exact-case match, while
      // otherwise both sides are compared in lower case.
      if (auto flags = glob.find(':'); flags != std::string::npos) {
        case_sensitive = glob.find("cs", flags) != std::string::npos;
        glob.resize(flags);
      }
      const std::string& name = case_sensitive ? std::string(file_name) : lower_name;
      std::string pattern = case_sensitive ? glob : base::lower_full(glob);
      bool matches = false;
      // Handles a plain ending such as *.gz and a complete name such as makefile; patterns with
      // wildcards elsewhere match nothing. Something must stand before the ending: ".gz" has 3
      // characters, not more than the 3 of the ending, so it does not match *.gz.
      if (pattern.starts_with("*.") && pattern.find_first_of("*?[", 1) == std::string::npos)
        matches = name.size() > pattern.size() - 1 && name.ends_with(std::string_view(pattern).substr(1));
      else if (pattern.find_first_of("*?[") == std::string::npos)
        matches = name == pattern;
      if (!matches) continue;
      int weight = std::atoi(line.substr(0, first).c_str());
      // With equal weights, a.tar.gz matches both *.gz (4 characters) and *.tar.gz (8), and the
      // longer pattern decides.
      if (weight > best.weight || (weight == best.weight && pattern.size() > best.length))
        best = {weight, pattern.size(), line.substr(first + 1, second - first - 1)};
    }
  }
  if (best.type.empty()) return std::nullopt;
  return best.type;
}

// Picks the program for a type in three rounds: the first installed default in any list, then the
// first installed added association, then the first entry that claims the type itself. Lists are
// read in order of precedence, and an association removed in one list is closed to the lists after
// it and to the last round.
std::optional<DesktopEntry> DesktopEntries::default_for(std::string_view mime_type) const {
  std::vector<fs::path> lists;
  auto add_lists = [&](const fs::path& folder) {
    // Within a folder, the lists for the current desktop come before the general one.
    for (const std::string& desktop : dirs_.desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
    lists.push_back(folder / "mimeapps.list");
  };
  for (const fs::path& config : dirs_.config) add_lists(config);
  for (const fs::path& data : dirs_.data) add_lists(data / "applications");

  std::vector<DesktopEntry> all = entries();
  // Searches only usable entries, so a default whose program is gone is passed over for the next
  // one.
  auto by_id = [&](std::string_view id) -> std::optional<DesktopEntry> {
    for (const DesktopEntry& entry : all)
      if (entry.id == id) return entry;
    return std::nullopt;
  };
  std::vector<std::string> added;
  std::set<std::string> removed;
  for (const fs::path& list : lists) {
    auto text = read_small_file(list);
    if (!text) continue;
    Groups groups = read_groups(*text);
    // The removals of a list are read after its defaults and additions, so they do not cancel what
    // the same list sets, only what comes later.
    if (const auto* defaults = group(groups, "Default Applications"))
      if (auto ids = value(*defaults, mime_type))
        for (const std::string& id : split_list(*ids))
          if (!removed.contains(id))
            if (auto entry = by_id(id)) return entry;
    if (const auto* more = group(groups, "Added Associations"))
      if (auto ids = value(*more, mime_type))
        for (const std::string& id : split_list(*ids))
          if (!removed.contains(id)) added.push_back(id);
    if (const auto* less = group(groups, "Removed Associations"))
      if (auto ids = value(*less, mime_type))
        for (const std::string& id : split_list(*ids)) removed.insert(id);
  }
  // Waits until all lists are read, because a default in a later list goes before an addition in
  // an earlier one.
  for (const std::string& id : added)
    if (auto entry = by_id(id)) return entry;
  for (const DesktopEntry& entry : all)
    if (!removed.contains(entry.id) &&
        std::find(entry.mime_types.begin(), entry.mime_types.end(), mime_type) != entry.mime_types.end())
      return entry;
  return std::nullopt;
}

// Goes from sure to loose matches: the entry's id or the file name of its command, then a
// hidden-from-menus entry with that command, then the shown name, and last a program on the search
// path. The result can therefore be a desktop entry file or a program, and start takes either.
std::optional<fs::path> DesktopEntries::find_installed_app(std::string_view name) const {
  std::string wanted = base::lower_full(base::trim_white_space(name));
  // The size tests keep a name that consists of nothing but the ending.
  if (wanted.size() > 4 && wanted.ends_with(".exe")) wanted.resize(wanted.size() - 4);
  if (wanted.size() > 8 && wanted.ends_with(".desktop")) wanted.resize(wanted.size() - 8);
  wanted = std::string(base::trim_white_space(wanted));
  if (wanted.empty()) return std::nullopt;

  std::vector<DesktopEntry> all = entries();
  // A program often has helper entries the member is never shown; the one they know it by comes first.
  std::optional<fs::path> unshown;
  for (const DesktopEntry& entry : all) {
    // A match by id counts even for an entry with NoDisplay; only matches by command are held back
    // for it.
    if (lower_stem_of_id(entry.id) == wanted) return entry.file;
    auto argv = split_exec(entry.exec);
    if (!argv || argv->empty() || base::lower_full(fs::path(argv->front()).filename().string()) != wanted) continue;
    if (!entry.no_display) return entry.file;
    if (!unshown) unshown = entry.file;
  }
  if (unshown) return unshown;
  // A separate pass, so a match by command in a later entry still goes before a match by shown
  // name. The vendor's name may be left out.
  for (const DesktopEntry& entry : all) {
    std::string shown = base::lower_full(entry.name);
    if (shown == wanted || shown == "microsoft " + wanted) return entry.file;
  }
  return find_in_search_path(wanted);
}

// Compares paths with links resolved on both sides, so an entry that starts a link is found from
// the link's target too. Only the first word of Exec counts.
std::optional<DesktopEntry> DesktopEntries::entry_starting(const fs::path& program) const {
  std::error_code error;
  fs::path wanted = fs::weakly_canonical(program, error);
  // As in finding a program: a helper entry kept from the member names it only when no shown one starts it.
  std::optional<DesktopEntry> unshown;
  // The list belongs to this call alone, so a matching entry can be moved out of it.
  for (DesktopEntry& entry : entries()) {
    auto argv = split_exec(entry.exec);
    if (!argv || argv->empty()) continue;
    auto found = argv->front().front() == '/' ? std::optional<fs::path>(argv->front())
                                              : find_in_search_path(argv->front());
    if (!found || fs::weakly_canonical(*found, error) != wanted) continue;
    if (!entry.no_display) return std::move(entry);
    if (!unshown) unshown = std::move(entry);
  }
  return unshown;
}

// A desktop entry gives its own name, and another program that of the entry starting it. If there
// is no such entry, the file name without its ending serves.
std::string DesktopEntries::app_name_for_path(const fs::path& program) const {
  if (program.extension() == ".desktop") {
    if (auto entry = read_desktop_entry(program, program.filename().string()); entry && !entry->name.empty())
      return entry->name;
    return program.stem().string();
  }
  if (auto entry = entry_starting(program)) return entry->name;
  return program.stem().string();
}

std::optional<fs::path> DesktopEntries::app_for_extension(const fs::path& file) const {
  if (file.extension().empty()) return std::nullopt;
  // The whole file name is passed, not just the extension, so that patterns like *.tar.gz can
  // match.
  auto type = mime_type_for(file.filename().string());
  if (!type) return std::nullopt;
  auto entry = default_for(*type);
  if (!entry) return std::nullopt;
  return entry->file;
}

bool DesktopEntries::runs_when_opened(std::string_view kind) const {
  // Scripts, launchers and packages of this system, beside the kinds every system refuses.
  static constexpr std::string_view kinds[] = {"sh",  "bash", "zsh", "ksh",  "csh",      "tcsh",       "fish",
                                               "desktop", "run", "appimage", "deb", "rpm", "snap", "flatpak",
                                               "flatpakref", "flatpakrepo", "bin", "pl", "rb", "php", "lua"};
  // Compared exactly, so kind has to arrive in lower case and without its dot.
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

ProgramKind DesktopEntries::program_kind(const fs::path& program) const {
  if (program.extension() == ".desktop") {
    auto entry = read_desktop_entry(program, program.filename().string());
    // An entry that is hidden or whose TryExec program is missing counts as unreadable, just like
    // a file that does not parse.
    if (!entry || !usable(*entry)) return ProgramKind::unreadable;
    return entry->terminal ? ProgramKind::command_line : ProgramKind::windowed;
  }
  if (!is_executable_file(program)) return ProgramKind::unreadable;
  // A program that no desktop entry starts has no window of its own to show.
  auto entry = entry_starting(program);
  return entry && !entry->terminal ? ProgramKind::windowed : ProgramKind::command_line;
}

// Starts a desktop entry through its Exec line, or a program with the files appended as arguments.
// Success means the program was spawned, not that it went on to run well.
std::expected<void, base::Refusal> HostAppLauncher::start(const fs::path& program,
                                                          const std::vector<std::string>& files) {
  std::vector<std::string> argv;
  if (program.extension() == ".desktop") {
    auto entry = read_desktop_entry(program, program.filename().string());
    if (!entry) return std::unexpected(base::Refusal("its desktop entry cannot be read"));
    auto expanded = exec_arguments(*entry, files);
    if (!expanded) return std::unexpected(base::Refusal("its desktop entry has no command to start"));
    argv = std::move(*expanded);
  } else {
    argv.push_back(program.native());
    argv.insert(argv.end(), files.begin(), files.end());
  }
  // Only a bare command name is searched for; anything with a slash is used as given. argv has a
  // first word here, because exec_arguments refuses an empty command.
  if (argv.front().find('/') == std::string::npos) {
    auto found = entries_->find_in_search_path(argv.front());
    if (!found) return std::unexpected(base::Refusal(argv.front() + " is not installed"));
    argv.front() = found->native();
  }
  // Nothing waits for the program; letting go of it has it reaped when it ends.
  DOVRIK_TRY(child, spawn_child(argv, false));
  return {};
}

std::expected<void, base::Refusal> HostAppLauncher::open_in_app(const fs::path& item,
                                                                const std::optional<fs::path>& program) {
  // An empty path counts as no choice of program, and the system's default is looked up instead.
  if (program && !program->empty()) return start(*program, {item.native()});
  std::error_code error;
  std::optional<fs::path> opener;
  // Folders come first because they also pass the exists test, and would then be looked up by
  // extension.
  if (fs::is_directory(item, error)) {
    if (auto entry = entries_->default_for("inode/directory")) opener = entry->file;
  } else if (fs::exists(item, error)) {
    opener = entries_->app_for_extension(item);
  } else {
    return std::unexpected(base::Refusal("it is not there"));
  }
  if (!opener) return std::unexpected(base::Refusal("no program opens it"));
  return start(*opener, {item.native()});
}

std::expected<void, base::Refusal> HostAppLauncher::start_program(const fs::path& program) {
  return start(program, {});
}

// The argument travels in the place of a file, so a desktop entry passes it on only where its Exec
// line has a file code.
std::expected<void, base::Refusal> HostAppLauncher::start_with_argument(const fs::path& program,
                                                                        std::string_view argument) {
  return start(program, {std::string(argument)});
}

}  // namespace dovrik::platform::host
