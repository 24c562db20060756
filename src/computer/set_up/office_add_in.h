#pragma once
// The Office add-in laid per installed Office app (Word, Excel, PowerPoint), each manifest with that app's own
// add-in id, only its host and its pairing, and registered under Office's developer key.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "platform/platform.h"

namespace dovrik::plugins {

inline constexpr std::string_view kOfficeDeveloperKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\WEF\\Developer";

struct OfficeHost {
  std::string_view app;      // "Word"
  std::string_view host;     // "Document"
  std::string_view program;  // "WINWORD.EXE"
  std::string_view add_in_id;
};

// In the order every answer and the poll name them.
extern const std::array<OfficeHost, 3> kOfficeHosts;

// What laying the add-in reaches of the machine.
struct OfficePlaces {
  std::filesystem::path folder;  // hands/office in the application data folder
  std::function<std::error_code(std::string_view add_in_id, const std::filesystem::path& manifest)> register_manifest;
  std::function<bool(std::string_view program)> installed;
  std::shared_ptr<platform::FileWrites> writes;
};

OfficePlaces office_places(const platform::Platform& platform, const std::filesystem::path& data_folder);

struct Laid {
  std::filesystem::path path;
};
struct Missing {};
struct Failed {
  std::string why;
};
using HostOutcome = std::variant<Laid, Missing, Failed>;
using HostOutcomes = std::vector<std::pair<std::string, HostOutcome>>;
// App name and its pairing.
using Pairings = std::vector<std::pair<std::string, std::string>>;

// One outcome per host, in table order; `manifest` has its version rewritten already.
HostOutcomes lay_office_manifests(const OfficePlaces& places, std::string_view manifest, const Pairings& pairings);

// {supported, laid, paired, missing, refused, failed}.
base::Json office_set_up_status(const HostOutcomes& outcomes, const std::vector<std::string>& paired);

// The hosts whose developer-key value names a file that is there, in table order.
std::vector<std::string> office_hosts_laid(const platform::Registry* registry);

}  // namespace dovrik::plugins
