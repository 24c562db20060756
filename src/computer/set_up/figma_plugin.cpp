/*
 * Lists the laid plugin in Figma's settings by editing the file's text instead of writing the
 * parsed JSON out again, so that bytes outside the list stay as they were. The parsed JSON decides
 * which entries go and which ids are free, while a small scanner over the same text finds where
 * each value lies; flags and spans then pair up by index. Registration checks the listing, then
 * whether Figma runs, then builds a new file beside the old one and swaps it in last. Other
 * functions tell the poll whether the plugin is listed, with a cache keyed on the file's time and
 * size, and write a pairing into the plugin's page.
 */
#include "computer/set_up/figma_plugin.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/refusal.h"
#include "base/text.h"
#include "computer/computer.h"
#include "computer/files/plain_file.h"
#include "computer/files/sibling_file.h"
#include "computer/path_text.h"
#include "computer/road/held_facts.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::string_view kListKey = "localFileExtensions";
constexpr std::string_view kPlaceholder = "window.DOVRIK_PAIR = \"\";";
constexpr std::string_view kNoFigma =
    "Figma is not on this computer, or has never been opened here, so it has no list of plugins to add to.";
constexpr std::string_view kNotInShape =
    "Figma's settings are not in the shape dovrik reads, so they were left as they are.";

// Reads an id only from a JSON integer that fits in int64: 7 gives 7, while 7.0, "7", a null
// pointer or anything above INT64_MAX gives none.
std::optional<std::int64_t> id_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// The path is tested first because at() throws when a step is missing. The pointer returned points
// into `entry`, so it must not outlive it.
const Json* at_pointer(const Json& entry, const char* pointer) {
  const Json::json_pointer where(pointer);
  return entry.contains(where) ? &entry.at(where) : nullptr;
}

bool text_is(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_manifest(const Json& entry) { return text_is(at_pointer(entry, "/fileMetadata/type"), "manifest"); }

// The first object with this id wins. An entry without a usable id yields none, which equals no
// number, so it is passed over.
const Json* entry_with_id(const Json& list, std::int64_t id) {
  for (const Json& entry : list)
    if (entry.is_object() && id_of(base::member(entry, "id")) == id) return &entry;
  return nullptr;
}

// Follows the links from a manifest entry to its code and page entries and requires each to name
// its file in `folder`. With manifest 7, codeFileId 8 and uiFileIds [9], entries 8 and 9 must both
// be in the list; if 9 is gone, the listing counts as incomplete and registration writes it anew.
bool complete_listing(const Json& list, const Json& entry, const fs::path& folder) {
  if (!is_manifest(entry) || !names_laid_file(entry, folder, "manifest.json")) return false;
  auto code = id_of(at_pointer(entry, "/fileMetadata/codeFileId"));
  const Json* code_entry = code ? entry_with_id(list, *code) : nullptr;
  if (!code_entry || !names_laid_file(*code_entry, folder, "code.js")) return false;
  const Json* pages = at_pointer(entry, "/fileMetadata/uiFileIds");
  // An empty page list is turned down here because all_of would return true for it.
  if (!pages || !pages->is_array() || pages->empty()) return false;
  return std::all_of(pages->begin(), pages->end(), [&](const Json& page) {
    auto id = id_of(&page);
    const Json* page_entry = id ? entry_with_id(list, *id) : nullptr;
    return page_entry && names_laid_file(*page_entry, folder, "ui.html");
  });
}

// Where values lie in the settings' own text, so that an edit changes the bytes of the list alone.
struct Span {
  // Half-open: `end` is one past the value's last byte, so the length is end - begin.
  std::size_t begin = 0, end = 0;
};

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The end of the value starting at `at`; the text is known to be JSON.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (text[at] == '"') {
    // A backslash skips the byte after it, so an escaped quote does not end the string.
    for (++at; text[at] != '"'; ++at)
      if (text[at] == '\\') ++at;
    return at + 1;
  }
  if (text[at] == '{' || text[at] == '[') {
    // Braces and brackets share one depth count, which is enough because the text has already
    // parsed as JSON. That is also why this loop has no bounds check.
    int depth = 0;
    for (;; ++at) {
      char c = text[at];
      if (c == '"') {
        // Strings are jumped whole so that brackets inside them are not counted: for [1,"]"] the
        // scan passes the quoted bracket and returns 7. The -1 makes up for the loop's own ++at.
        at = value_end(text, at) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return at + 1;
      }
    }
  }
  // Numbers, true, false and null have no closing mark, so they run to the next comma, closing
  // bracket or white space.
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
         text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
    ++at;
  return at;
}

// Offsets into the settings' text. `last` is none for an object without members, and `close` is
// then where a first member goes.
struct ObjectLayout {
  std::optional<Span> list;           // the list's value
  std::optional<std::size_t> last;    // the end of the last member's value
  std::size_t close = 0;              // the closing brace
};

// Walks the members of the outermost object only; nested objects are skipped as whole values. The
// text must already have parsed as a JSON object, since the indexing here is unchecked.
ObjectLayout top_layout(std::string_view text) {
  ObjectLayout layout;
  // The +1 steps over the opening brace.
  std::size_t at = skip_space(text, 0) + 1;
  for (;;) {
    at = skip_space(text, at);
    if (text[at] == '}') break;
    std::size_t key_end = value_end(text, at);
    // The key is parsed rather than compared raw, so one written with escapes still matches.
    auto key = base::parse_json_strict(text.substr(at, key_end - at));
    // The +1 steps over the colon.
    at = skip_space(text, key_end) + 1;
    at = skip_space(text, at);
    std::size_t end = value_end(text, at);
    if (key && text_is(&*key, kListKey)) layout.list = Span{at, end};
    layout.last = end;
    at = skip_space(text, end);
    if (text[at] == ',') ++at;
  }
  layout.close = at;
  return layout;
}

// One span for each element, in list order, so that index i here is the same entry as index i of
// the parsed list and of the kept flags.
std::vector<Span> element_spans(std::string_view text, Span array) {
  std::vector<Span> out;
  std::size_t at = array.begin + 1;
  for (;;) {
    at = skip_space(text, at);
    if (text[at] == ']') return out;
    std::size_t end = value_end(text, at);
    out.push_back({at, end});
    at = skip_space(text, end);
    if (text[at] == ',') ++at;
  }
}

// The settings' text with the list's kept entries as they were written and the new ones after them.
std::string edited_settings(std::string_view text, const std::vector<bool>& kept, const Json& added) {
  std::string fresh;
  // The new entries are joined by commas without brackets, ready to go inside an existing array or
  // a new one.
  for (const Json& entry : added) fresh += (fresh.empty() ? "" : ",") + base::to_compact(entry);
  ObjectLayout layout = top_layout(text);
  if (!layout.list) {
    // Without a list, a new member goes right after the last value, or before the closing brace of
    // an empty object. {"a":1} becomes {"a":1,"localFileExtensions":[...]}, and {} gets the member
    // without a leading comma.
    std::size_t at = layout.last.value_or(layout.close);
    return fmt::format("{}{}\"{}\":[{}]{}", text.substr(0, at), layout.last ? "," : "", kListKey, fresh,
                       text.substr(at));
  }
  Span list = *layout.list;
  std::vector<Span> elements = element_spans(text, list);
  std::string written;
  // When nothing is dropped, the new entries go in after the last element, and the spacing between
  // the old ones and before the bracket survives. An empty list goes the other way, since a comma
  // after nothing would not be JSON.
  if (std::find(kept.begin(), kept.end(), false) == kept.end() && !elements.empty()) {
    std::size_t last = elements.back().end;
    written = fmt::format("{},{}{}", text.substr(list.begin, last - list.begin), fresh,
                          text.substr(last, list.end - last));
  } else {
    // Rebuilds the list from the kept elements' own text; the spacing between them is lost. Each
    // kept element brings a trailing comma, which is valid because `fresh` holds at least one
    // entry: [A,B] with B dropped becomes [A,new...].
    written = "[";
    for (std::size_t i = 0; i < elements.size(); ++i)
      if (kept[i]) written += fmt::format("{},", text.substr(elements[i].begin, elements[i].end - elements[i].begin));
    written += fresh + "]";
  }
  return fmt::format("{}{}{}", text.substr(0, list.begin), written, text.substr(list.end));
}

// Takes three ids in a row from `n`, so all three must be free. The manifest names the code and
// page ids and both name the manifest back; complete_listing follows the first links, kept_entries
// both.
Json new_entries(std::int64_t n, const fs::path& folder) {
  Json manifest = Json::object();
  manifest["id"] = n;
  manifest["manifestPath"] = laid_file_text(folder, "manifest.json");
  manifest["lastKnownName"] = "dovrik";
  manifest["lastKnownPluginId"] = kFigmaPluginId;
  // Json::array is spelled out so that the single page id stays a list.
  manifest["fileMetadata"] = Json{{"type", "manifest"}, {"codeFileId", n + 1}, {"uiFileIds", Json::array({n + 2})}};
  Json code = Json::object();
  code["id"] = n + 1;
  code["manifestPath"] = laid_file_text(folder, "code.js");
  code["fileMetadata"] = Json{{"type", "code"}, {"manifestFileId", n}};
  Json page = Json::object();
  page["id"] = n + 2;
  page["manifestPath"] = laid_file_text(folder, "ui.html");
  page["fileMetadata"] = Json{{"type", "ui"}, {"manifestFileId", n}};
  return Json::array({std::move(manifest), std::move(code), std::move(page)});
}

// Which entries stay: all but dovrik's own listing and the code and page entries that belong to it.
std::vector<bool> kept_entries(const Json& list, const fs::path& folder) {
  // Works in three passes because a code or page entry may stand before its manifest: find
  // dovrik's manifests, gather the ids they name, then decide on each entry.
  std::set<std::int64_t> manifests, own;
  for (const Json& entry : list) {
    auto id = entry.is_object() ? id_of(base::member(entry, "id")) : std::nullopt;
    // Either mark is enough: the plugin id finds an earlier listing whose files lay elsewhere, and
    // the path finds one in this folder that lacks the id.
    if (id && is_manifest(entry) &&
        (text_is(base::member(entry, "lastKnownPluginId"), kFigmaPluginId) ||
         names_laid_file(entry, folder, "manifest.json")))
      manifests.insert(*id);
  }
  own = manifests;
  for (const Json& entry : list) {
    auto id = entry.is_object() ? id_of(base::member(entry, "id")) : std::nullopt;
    if (!id || !manifests.contains(*id)) continue;
    if (auto code = id_of(at_pointer(entry, "/fileMetadata/codeFileId"))) own.insert(*code);
    if (const Json* pages = at_pointer(entry, "/fileMetadata/uiFileIds"); pages && pages->is_array())
      for (const Json& page : *pages)
        if (auto p = id_of(&page)) own.insert(*p);
  }
  std::vector<bool> kept;
  for (const Json& entry : list) {
    auto id = entry.is_object() ? id_of(base::member(entry, "id")) : std::nullopt;
    auto owner = entry.is_object() ? id_of(at_pointer(entry, "/fileMetadata/manifestFileId")) : std::nullopt;
    // An entry goes if a dropped manifest names it or if it names such a manifest. With manifest 4
    // naming 5 and 6, entries 4, 5 and 6 go, and so does an entry 9 whose manifestFileId is 4.
    // Entries that are not objects stay, and still get a flag to keep the indexes in step.
    kept.push_back(!(id && own.contains(*id)) && !(owner && manifests.contains(*owner)));
  }
  return kept;
}

// One past the largest id, counting entries about to be dropped too, so their ids are not used
// again: ids 3, 12 and 7 give 13, and the new entries become 13, 14 and 15. A list without ids
// starts at 1.
std::int64_t next_id(const Json& list) {
  std::optional<std::int64_t> largest;
  for (const Json& entry : list)
    if (auto id = entry.is_object() ? id_of(base::member(entry, "id")) : std::nullopt)
      largest = std::max(largest.value_or(*id), *id);
  return largest ? *largest + 1 : 1;
}

std::string could_not_write(const std::error_code& error) {
  return fmt::format("Figma's settings could not be written ({}).", error.message());
}

}  // namespace

fs::path figma_settings_path(const platform::KnownFolders& folders) {
  // Without a roaming folder this falls back to .config/Figma/settings.json under the home folder.
  fs::path roaming = folders.roaming_app_data().value_or(computer::home_folder(folders) / ".config");
  return roaming / "Figma" / "settings.json";
}

std::optional<Json> local_file_extensions(platform::FileWrites& writes, const fs::path& settings) {
  auto bytes = computer::files::read_plain_file(writes, settings);
  if (!bytes) return std::nullopt;
  auto parsed = base::parse_json_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* list = base::member(*parsed, kListKey);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // Returned as a copy, because `list` points into `parsed`, which ends with this function.
  return *list;
}

bool names_laid_file(const Json& entry, const fs::path& laid_folder, std::string_view name) {
  const Json* path = entry.is_object() ? base::member(entry, "manifestPath") : nullptr;
  return path && path->is_string() &&
         computer::same_path(path->get_ref<const std::string&>(), (laid_folder / fs::path(name)).native());
}

std::string laid_file_text(const fs::path& laid_folder, std::string_view name) {
  // A native path need not be valid UTF-8, which JSON text must be.
  return base::utf8_lossy((laid_folder / fs::path(name)).native());
}

// Looser than complete_listing: the manifest entry alone decides, and its code and page entries
// are not looked at. Settings that cannot be read count as not listed.
bool figma_plugin_listed(platform::FileWrites& writes, const fs::path& settings) {
  auto list = local_file_extensions(writes, settings);
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [](const Json& entry) {
    return entry.is_object() && is_manifest(entry) && text_is(base::member(entry, "lastKnownPluginId"), kFigmaPluginId);
  });
}

bool FigmaListingWatch::listed(platform::FileWrites& writes, const fs::path& settings) {
  // Time and size are taken before the content is read. If the file changes in between, the older
  // pair is remembered, and the next call sees a difference and reads again.
  std::error_code error;
  const auto time = fs::last_write_time(settings, error);
  const auto size = error ? 0 : fs::file_size(settings, error);
  // Held through the read as well, so that callers at the same moment share one result instead of
  // each parsing the file.
  std::lock_guard lock(mutex_);
  if (error) {
    // No settings to read: nothing is listed.
    seen_.reset();
    return listed_ = false;
  }
  if (seen_ && seen_->first == time && seen_->second == size) return listed_;
  listed_ = figma_plugin_listed(writes, settings);
  // File times tick coarsely: a file written within the last moments may change again under the same time and
  // size, so it is read again until it has settled.
  if (time + computer::road::kSettle <= fs::file_time_type::clock::now()) seen_.emplace(time, size);
  else seen_.reset();
  return listed_;
}

bool bundle_app_running(const platform::Programs* programs, std::string_view bundle) {
  // False also covers another bundle or a missing program list, so it means that Figma was not
  // seen, not that it is surely closed.
  if (bundle != kFigmaBundle || programs == nullptr) return false;
  // Figma's program as this machine names its process, or as Windows does where it runs under a stand-in. Its
  // windows tell nothing: Figma keeps its settings while it runs in the tray or on no display at all.
  auto is_figma = [](std::string_view name) {
    return base::equal_ignoring_ascii_case(name, "figma") || base::equal_ignoring_ascii_case(name, "Figma.exe");
  };
  const auto running = programs->running();
  return std::any_of(running.begin(), running.end(),
                     [&](const platform::RunningProgram& program) { return is_figma(program.name); });
}

std::pair<std::string, bool> inject_pairing(std::string_view page, std::string_view pairing) {
  if (!base::is_valid_utf8(page) || page.find(kPlaceholder) == std::string_view::npos)
    return {std::string(page), false};
  // The placeholder is replaced as a whole statement, so the page keeps its assignment and only
  // the text between the quotes differs.
  std::string paired = fmt::format("window.DOVRIK_PAIR = \"{}\";", pairing);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = page.find(kPlaceholder); at != std::string_view::npos; at = page.find(kPlaceholder, from)) {
    out.append(page.substr(from, at - from)).append(paired);
    // The search goes on in the original page past the placeholder, so inserted text is not
    // searched and each further placeholder is replaced too.
    from = at + kPlaceholder.size();
  }
  out.append(page.substr(from));
  return {std::move(out), true};
}

std::expected<FigmaListing, base::Refusal> register_figma_plugin(const platform::Platform& platform,
                                                                 const fs::path& settings,
                                                                 const fs::path& laid_folder) {
  platform::FileWrites& writes = *platform.writes;
  // Asked before the check for a running Figma, so a complete listing is reported as such even
  // while Figma is open, and nothing is written.
  if (auto list = local_file_extensions(writes, settings))
    for (const Json& entry : *list)
      if (complete_listing(*list, entry, laid_folder)) return FigmaListing::already_listed;
  const platform::Programs* programs = platform.programs.get();
  if (bundle_app_running(programs, kFigmaBundle)) return FigmaListing::figma_running;

  // Read afresh as raw bytes, because the edit needs the text itself and not the parsed list from
  // above. A missing file gets its own sentence, apart from other read errors.
  auto bytes = computer::files::read_plain_file(writes, settings);
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return std::unexpected(base::Refusal(kNoFigma));
  if (!bytes)
    return std::unexpected(
        base::Refusal(fmt::format("Figma's settings could not be read ({}).", bytes.error().message())));
  // This check must come before edited_settings, whose scanner relies on the text being a valid
  // JSON object.
  auto parsed = base::parse_json_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::unexpected(base::Refusal(kNotInShape));
  const Json* found = base::member(*parsed, kListKey);
  // A missing list is fine and is treated as empty; one of another type is refused, since
  // replacing it would lose what Figma stored there.
  if (found && !found->is_array()) return std::unexpected(base::Refusal(kNotInShape));
  const Json list = found ? *found : Json::array();

  // The flags and the next id come from `list`, parsed from these same bytes, so they match the
  // spans that edited_settings finds.
  std::string text = edited_settings(*bytes, kept_entries(list, laid_folder), new_entries(next_id(list), laid_folder));
  auto folder = computer::files::open_holder(writes, settings);
  if (!folder) return std::unexpected(base::Refusal(could_not_write(folder.error())));
  const std::string name = settings.filename().string();
  // The present settings file is opened and handed to create() for the new sibling; if it cannot
  // be opened, the work ends before a sibling exists.
  auto like = (*folder)->open_file(name);
  if (!like) return std::unexpected(base::Refusal(could_not_write(like.error())));
  computer::files::SiblingWrite sibling(**folder, name);
  auto file = sibling.create(like->get());
  if (!file) return std::unexpected(base::Refusal(could_not_write(file.error())));
  if (std::error_code error = (*file)->write(text)) return std::unexpected(base::Refusal(could_not_write(error)));
  // Asked again because Figma may have started while the new file was being made. Returning here
  // skips the swap, so settings.json keeps its old content.
  if (bundle_app_running(programs, kFigmaBundle)) return FigmaListing::figma_running;
  // The only step that changes settings.json itself; each failure before it leaves the old file in
  // place.
  if (std::error_code error = sibling.replace_target()) return std::unexpected(base::Refusal(could_not_write(error)));
  return FigmaListing::written;
}

}  // namespace dovrik::plugins
