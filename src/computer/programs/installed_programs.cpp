/*
 * Lists the programs installed on the computer, finds one by name and shapes the answers about
 * them. Two overloads of list_installed_programs fill the same InstalledProgram list, one from the
 * registry's uninstall keys and one from a package system; both drop repeated names and sort.
 * find_program and read_programs_pc work on such a list and do not care which source it came from.
 * split_command_line stands apart: it cuts a Windows command line into the program and its
 * arguments.
 */
#include "computer/programs/installed_programs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/road/answers.h"

namespace dovrik::computer::programs {
namespace {

// Relative on purpose: uninstall_keys puts the root, and for one key WOW6432Node, in front of it.
constexpr std::string_view kUninstall = R"(Microsoft\Windows\CurrentVersion\Uninstall)";

// A text or expandable text as stored, trailing NULs dropped, trimmed; empty for anything else.
std::string text_value(const std::vector<platform::RegistryValue>& values, std::string_view name) {
  const platform::RegistryValue* value = platform::find_registry_value(values, name);
  if (value == nullptr) return {};
  // The value's data is a variant, so a number or binary value gives null here and reads as empty.
  const auto* text = std::get_if<platform::RegistryText>(&value->data);
  if (text == nullptr) return {};
  std::string_view data = text->text;
  while (data.ends_with('\0')) data.remove_suffix(1);
  return std::string(base::trim_white_space(data));
}

// Appends the entry unless one of the same name (ASCII case ignored) is listed already: the first read stays.
void add_unless_listed(std::vector<InstalledProgram>& list, InstalledProgram entry) {
  bool seen = std::any_of(list.begin(), list.end(), [&](const InstalledProgram& p) {
    return base::equal_ignoring_ascii_case(p.name, entry.name);
  });
  if (!seen) list.push_back(std::move(entry));
}

void sort_by_name(std::vector<InstalledProgram>& list) {
  // Names that are equal once lowered keep the order in which they were read, because the sort is
  // stable.
  std::stable_sort(list.begin(), list.end(), [](const InstalledProgram& a, const InstalledProgram& b) {
    return base::lower_full(a.name) < base::lower_full(b.name);
  });
}

bool is_system_component(const std::vector<platform::RegistryValue>& values) {
  const platform::RegistryValue* value = platform::find_registry_value(values, "SystemComponent");
  if (value == nullptr) return false;
  const auto* number = std::get_if<std::uint64_t>(&value->data);
  // Only a numeric 1 hides an entry; a missing value, another number or the text "1" does not.
  return number != nullptr && *number == 1;
}

}  // namespace

// The order sets which entry wins: add_unless_listed keeps the first of a name, so the user's own
// entry comes before the machine's. 64-bit Windows keeps the entries of 32-bit programs under
// WOW6432Node.
std::vector<std::string> uninstall_keys() {
  return {fmt::format(R"(HKEY_CURRENT_USER\Software\{})", kUninstall),
          fmt::format(R"(HKEY_LOCAL_MACHINE\Software\{})", kUninstall),
          fmt::format(R"(HKEY_LOCAL_MACHINE\Software\WOW6432Node\{})", kUninstall)};
}

std::vector<InstalledProgram> list_installed_programs(const platform::Registry& registry) {
  std::vector<InstalledProgram> list;
  for (const std::string& key : uninstall_keys()) {
    auto subkeys = registry.subkeys(key);
    // A key that cannot be read is passed over, and the others still give their programs.
    if (!subkeys) continue;
    for (const std::string& subkey : *subkeys) {
      auto values = registry.values(key + "\\" + subkey);
      if (!values) continue;
      std::string name = text_value(*values, "DisplayName");
      if (name.empty() || is_system_component(*values)) continue;
      // An entry that names a parent belongs to another program, as updates do, so it is not
      // listed by itself.
      if (!text_value(*values, "ParentKeyName").empty()) continue;
      std::string uninstall = text_value(*values, "UninstallString");
      // An entry must have an uninstall command to be listed, so the uninstall field is never
      // empty in this list.
      if (uninstall.empty()) continue;
      add_unless_listed(list, InstalledProgram{std::move(name), text_value(*values, "DisplayVersion"),
                                               text_value(*values, "Publisher"), text_value(*values, "InstallLocation"),
                                               std::move(uninstall), subkey});
    }
  }
  sort_by_name(list);
  return list;
}

std::vector<InstalledProgram> list_installed_programs(const platform::PackageSystem& packages) {
  std::vector<InstalledProgram> list;
  for (platform::PackagedApp& app : packages.applications()) {
    std::string name(base::trim_white_space(app.name));
    // Without a name it could not be asked for, and without a package it would lack what the
    // uninstall field holds.
    if (name.empty() || app.package.empty()) continue;
    // The package takes the place that the registry overload gives to UninstallString, and the
    // entry the place of the subkey. Code that uses these two fields must know which source filled
    // the list.
    add_unless_listed(list, InstalledProgram{std::move(name), std::string(base::trim_white_space(app.version)),
                                             std::string(base::trim_white_space(app.maker)),
                                             std::string(base::trim_white_space(app.where)), std::move(app.package),
                                             std::move(app.entry)});
  }
  sort_by_name(list);
  return list;
}

// An exact name wins, otherwise the one program whose name contains the text. With "Notepad" and
// "OneNote" listed, "note" finds nothing because both contain it, while "onen" finds OneNote.
std::optional<InstalledProgram> find_program(const std::vector<InstalledProgram>& list, std::string_view asked_text) {
  std::string asked = base::lower_full(base::trim_white_space(asked_text));
  // Every name contains the empty text, so without this an empty question would match a list of
  // one program.
  if (asked.empty()) return std::nullopt;
  for (const InstalledProgram& p : list)
    if (base::lower_full(p.name) == asked) return p;
  // Points into `list`, which is not changed here; the caller gets a copy.
  const InstalledProgram* only = nullptr;
  for (const InstalledProgram& p : list)
    if (base::lower_full(p.name).find(asked) != std::string::npos) {
      if (only != nullptr) return std::nullopt;  // more than one: the name is not clear
      only = &p;
    }
  if (only == nullptr) return std::nullopt;
  return *only;
}

Json installed_program_json(const InstalledProgram& program) {
  Json out = Json::object();
  out["program"] = program.name;
  out["version"] = program.version;
  out["developer"] = program.developer;
  return out;
}

// Without a program named, the answer lists all; with one, it tells about that program alone.
Json read_programs_pc(const std::vector<InstalledProgram>& list, const Json& arguments) {
  std::string asked;
  // Arguments that are no object, or hold no "program" text, leave `asked` empty and so lead to
  // the full list, as does a name of blanks only.
  if (arguments.is_object())
    if (auto program = base::text_member(arguments, "program")) asked = std::string(base::trim_white_space(*program));
  if (asked.empty()) {
    Json answer = road::done_answer(fmt::format("{} programs installed.", list.size()),
                                    road::act_record("looked", "the programs on this computer", false));
    Json programs = Json::array();
    for (const InstalledProgram& p : list) programs.push_back(installed_program_json(p));
    answer["programs"] = std::move(programs);
    answer["computer"] = Json{{"arch", "x64"}};
    return answer;
  }
  auto found = find_program(list, asked);
  if (!found) {
    Json answer =
        road::done_answer(fmt::format("{} is not installed here.", asked), road::act_record("read", asked, false));
    answer["installed"] = false;
    return answer;
  }
  // Not each entry states its install location; the fallback keeps the receipt's "installed at"
  // from ending in nothing.
  std::string where = found->where.empty() ? std::string(kProgramsList) : found->where;
  Json answer = road::done_answer(fmt::format("{} {} is installed at {}.", found->name, found->version, where),
                                  road::act_record("read", found->name, false));
  answer["installed"] = true;
  answer["program"] = found->name;
  answer["version"] = found->version;
  answer["developer"] = found->developer;
  answer["where"] = where;
  answer["form"] = kInstalledProgram;
  return answer;
}

// Shared shape for acts on one program: the caller words the receipt. The record is made with true
// as its last argument, where the reads above pass false.
Json program_answer(std::string_view act_word, std::string_view program, std::string receipt) {
  Json answer = road::done_answer(std::move(receipt), road::act_record(act_word, program, true));
  answer["program"] = program;
  return answer;
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The program: up to the closing quote when it begins with one, else up to the first blank; no escapes.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    // Steps over the opening quote. If the closing one is missing, the program runs to the end of
    // the line.
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !blank(line[i])) program += line[i++];
  }
  // Pushed even when empty, so an empty line gives one empty piece.
  pieces.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string piece;
    bool quoted = false;
    // A blank ends the piece only outside quotes. Quotes may open and close within one piece, so
    // a" "b is the single piece "a b" without its quotes, and a bare pair of quotes gives an empty
    // piece.
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < line.size() && line[i] == '\\') ++slashes, ++i;
        // Backslashes are special only right before a quote; elsewhere, as in C:\dir, they are
        // kept as they are.
        if (i < line.size() && line[i] == '"') {
          // Each pair stands for one backslash. Three before a quote give one backslash and a
          // literal quote; two give one backslash and leave the quote unread, so the next turn
          // takes it as opening or closing.
          piece.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            piece += '"';
            ++i;
          }
        } else {
          piece.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          piece += '"';  // two quotes within quotes stand for one
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        piece += line[i++];
      }
    }
    pieces.push_back(std::move(piece));
  }
  // Pieces that are not valid text are left out.
  std::erase_if(pieces, [](const std::string& p) { return !base::is_valid_utf8(p); });
  return pieces;
}

}  // namespace dovrik::computer::programs
