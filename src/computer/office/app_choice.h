#pragma once
// Which office app draws or edits a file here, and the small lookups around the apps.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "computer/office/office_apps.h"
#include "computer/office/script_runner.h"

namespace dovrik::platform {
class InstalledApps;
}

namespace dovrik::computer::office {

// The display name of the program the file opens in; none without one or with an empty name.
std::optional<std::string> default_app_name(const platform::InstalledApps* apps, const std::filesystem::path& path);
// Whether the app is installed as the Mac's script runner finds it; never where that runner cannot start.
bool mac_app_present(const ScriptRunner& runner, std::string_view app);
// The row whose app draws or edits the file: the file's own app when it is one of the table's for that kind, else a
// Mac app that is present; none otherwise.
const OfficeApp* choose_office_app(const platform::InstalledApps* apps, const ScriptRunner& runner,
                                   const std::filesystem::path& path);

// The first record whose id equals `id`, ASCII case ignored; the records are taken.
template <class Record, class IdOf>
std::optional<Record> find_named(std::vector<Record> records, std::string_view id, IdOf id_of) {
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const Record& r) { return base::equal_ignoring_ascii_case(id_of(r), id); });
  if (found == records.end()) return std::nullopt;
  return std::move(*found);
}

}  // namespace dovrik::computer::office
