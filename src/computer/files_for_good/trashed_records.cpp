#include "computer/files_for_good/trashed_records.h"

#include <fstream>
#include <iterator>

#include "base/json.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"

namespace dovrik::computer::files_for_good {

namespace fs = std::filesystem;

fs::path trashed_file(const fs::path& settings_file) { return settings_file.parent_path() / "trashed.json"; }

std::vector<Trashed> read_trashed_records(const fs::path& settings_file) {
  std::error_code error;
  if (!fs::is_regular_file(trashed_file(settings_file), error)) return {};
  std::ifstream in(trashed_file(settings_file), std::ios::binary);
  if (!in) return {};
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (...) {
    return {};
  }
  auto json = base::parse_json_strict(text);
  if (!json || !json->is_array()) return {};
  std::vector<Trashed> out;
  for (const base::Json& pair : *json) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return {};
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return out;
}

bool write_trashed_records(const Computer& computer, const std::vector<Trashed>& records) {
  std::size_t from = records.size() > kKeptTrashedRecords ? records.size() - kKeptTrashedRecords : 0;
  base::Json out = base::Json::array();
  for (std::size_t i = from; i < records.size(); ++i) out.push_back(base::Json::array({records[i].shown, records[i].bin}));
  // The first trash may come before anything else made the data folder.
  std::error_code error;
  std::filesystem::create_directories(computer.settings_file().parent_path(), error);
  return !files::replace_file(*computer.platform().writes, trashed_file(computer.settings_file()),
                              base::to_compact(out));
}

std::optional<fs::path> find_trashed_record(const Computer& computer, std::string_view shown) {
  std::vector<Trashed> records = read_trashed_records(computer.settings_file());
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->shown != shown) continue;
    if (computer.platform().files->info(it->bin, false)) return fs::path(it->bin);
    return std::nullopt;
  }
  return std::nullopt;
}

void forget_trashed_record(const Computer& computer, std::string_view shown) {
  std::vector<Trashed> records = read_trashed_records(computer.settings_file());
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->shown != shown) continue;
    records.erase(std::next(it).base());
    write_trashed_records(computer, records);
    return;
  }
}

}  // namespace dovrik::computer::files_for_good
