/*
 * Turns the one carried Office manifest into a separate manifest for each installed host, writes
 * it and registers it, then reports on the result. For each row of kOfficeHosts, lay_one checks
 * the app, narrows the manifest, adds the pairing, replaces the file and registers it, giving
 * Laid, Missing or Failed. The machine is reached through the functions in OfficePlaces, which
 * office_places binds to the platform. office_set_up_status turns the outcomes into JSON, while
 * office_hosts_laid reads the registry afresh and relies on no earlier laying in this process.
 */
#include "computer/set_up/office_add_in.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/files/replace_file.h"
#include "platform/registry.h"
#include "computer/set_up/hand_files.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::string_view kNotInShape = "this copy of dovrik's add-in is not in the shape it lays";

// Counts matches that do not overlap. `part` must not be empty, since the search moves on by its
// length.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The manifest for one host: its id, and no other host's elements; none when the manifest is not in that shape.
std::optional<std::string> manifest_for(std::string_view manifest, const OfficeHost& row) {
  std::size_t open = manifest.find("<Id>");
  if (open == std::string_view::npos) return std::nullopt;
  open += 4;
  std::size_t close = manifest.find("</Id>", open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string text = fmt::format("{}{}{}", manifest.substr(0, open), row.add_in_id, manifest.substr(close));
  // For Word, this cuts the Workbook and Presentation elements, each from the Hosts list and from
  // the overrides. Every cut must find its element, so a carried manifest that lacks one of the
  // three hosts is turned down for all of them.
  for (const OfficeHost& other : kOfficeHosts) {
    if (other.app == row.app) continue;
    auto named = cut_element_lines(text, fmt::format("<Host Name=\"{}\"/>", other.host), "/>");
    if (!named) return std::nullopt;
    auto block = cut_element_lines(*named, fmt::format("<Host xsi:type=\"{}\">", other.host), "</Host>");
    if (!block) return std::nullopt;
    text = std::move(*block);
  }
  // One element of each kind must remain, and the named one must be this row's. This catches a
  // host listed twice or one the table does not know, which the cuts above would leave behind.
  if (count_of(text, "<Host Name=") != 1 || count_of(text, "<Host xsi:type=") != 1 ||
      text.find(fmt::format("<Host Name=\"{}\"/>", row.host)) == std::string::npos)
    return std::nullopt;
  return text;
}

// Each step runs only if the one before it succeeded, and registering comes last so that the
// registry is not pointed at a manifest whose writing failed. An app that is not installed returns
// before anything is touched. A host with no entry in `pairings` is still laid, its pane address
// left as carried.
HostOutcome lay_one(const OfficePlaces& places, std::string_view manifest, const Pairings& pairings,
                    const OfficeHost& row, platform::FileWrites& writes) {
  if (!places.installed(row.program)) return Missing{};
  auto text = manifest_for(manifest, row);
  if (!text) return Failed{std::string(kNotInShape)};
  auto pairing = std::find_if(pairings.begin(), pairings.end(), [&](const auto& p) { return p.first == row.app; });
  if (pairing != pairings.end()) text = pair_task_pane_url(*text, pairing->second);
  fs::path path = places.folder / fmt::format("dovrik-{}.xml", base::ascii_lower(row.app));
  std::error_code error;
  fs::create_directories(places.folder, error);
  if (!error) error = computer::files::replace_file(writes, path, *text);
  if (!error) error = places.register_manifest(row.add_in_id, path);
  if (error) return Failed{error.message()};
  return Laid{path};
}

}  // namespace

// The app names are also the keys of the pairing object and the names in the status. The ids are
// the registry value names that office_hosts_laid looks up, so changing one makes manifests
// registered under the old id count as not laid.
const std::array<OfficeHost, 3> kOfficeHosts = {{
    {"Word", "Document", "WINWORD.EXE", "073c0d81-5cf0-4394-9e91-971bf6681af9"},
    {"Excel", "Workbook", "EXCEL.EXE", "45fb4b7a-2087-44c9-9e55-b5bc2c81c893"},
    {"PowerPoint", "Presentation", "POWERPNT.EXE", "b2ea0df4-9e67-4a44-9e66-420189031d5d"},
}};

// The functions capture copies of the platform's members, not the Platform reference itself. With
// no registry, registering fails and the host ends as Failed; with no app lookup, every host
// counts as Missing.
OfficePlaces office_places(const platform::Platform& platform, const fs::path& data_folder) {
  OfficePlaces places;
  places.folder = data_folder / "hands" / "office";
  places.writes = platform.writes;
  places.register_manifest = [registry = platform.registry](std::string_view id, const fs::path& manifest) {
    if (!registry) return std::make_error_code(std::errc::operation_not_supported);
    return registry->set_text(kOfficeDeveloperKey, id, manifest.native());
  };
  // Where Windows keeps an app's App Paths key, this machine has the app's desktop entry.
  places.installed = [apps = platform.installed_apps](std::string_view program) {
    return apps && apps->find_installed_app(program).has_value();
  };
  return places;
}

// A host that fails does not stop the ones after it. `places.writes` must be set, as it is
// dereferenced for each row.
HostOutcomes lay_office_manifests(const OfficePlaces& places, std::string_view manifest, const Pairings& pairings) {
  HostOutcomes out;
  for (const OfficeHost& row : kOfficeHosts)
    out.emplace_back(std::string(row.app), lay_one(places, manifest, pairings, row, *places.writes));
  return out;
}

// An app is listed as paired only if it was also laid, so a pairing sent for a missing app does
// not show up here. "refused" is always an empty array in this answer.
Json office_set_up_status(const HostOutcomes& outcomes, const std::vector<std::string>& paired) {
  Json laid = Json::array(), paired_apps = Json::array(), missing = Json::array(), failed = Json::array();
  for (const auto& [app, outcome] : outcomes) {
    if (std::holds_alternative<Laid>(outcome)) {
      laid.push_back(app);
      if (std::find(paired.begin(), paired.end(), app) != paired.end()) paired_apps.push_back(app);
    } else if (std::holds_alternative<Missing>(outcome)) {
      missing.push_back(app);
    } else {
      failed.push_back(Json{{"app", app}, {"why", std::get<Failed>(outcome).why}});
    }
  }
  Json status = Json::object();
  status["supported"] = true;
  status["laid"] = std::move(laid);
  status["paired"] = std::move(paired_apps);
  status["missing"] = std::move(missing);
  status["refused"] = Json::array();
  status["failed"] = std::move(failed);
  return status;
}

// A missing registry or a key that cannot be read gives an empty list, not an error.
std::vector<std::string> office_hosts_laid(const platform::Registry* registry) {
  std::vector<std::string> out;
  if (registry == nullptr) return out;
  auto values = registry->values(kOfficeDeveloperKey);
  if (!values) return out;
  for (const OfficeHost& row : kOfficeHosts) {
    const platform::RegistryValue* value = platform::find_registry_value(*values, row.add_in_id);
    const auto* text = value ? std::get_if<platform::RegistryText>(&value->data) : nullptr;
    std::error_code error;
    // The error_code overload makes a path that cannot be checked count as not laid instead of
    // throwing.
    if (text && fs::is_regular_file(fs::path(text->text), error)) out.emplace_back(row.app);
  }
  return out;
}

}  // namespace dovrik::plugins
