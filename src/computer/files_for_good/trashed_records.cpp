#include "computer/files_for_good/trashed_records.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "base/digest.h"
#include "base/json.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "computer/files/sibling_file.h"

namespace dovrik::computer::files_for_good {

namespace fs = std::filesystem;

namespace {

// Past this size the journal is folded into trashed.json, so that reading it stays cheap.
constexpr std::uint64_t kJournalBound = 16 * 1024;

// trashed.journal beside trashed.json: the changes since trashed.json was written whole, after a first line that
// names the digest of the trashed.json they follow ("" for none). A journal that follows another trashed.json was
// folded already: a crash came between the fold's rename and the journal's removal.
fs::path journal_file(const fs::path& settings_file) { return settings_file.parent_path() / "trashed.journal"; }

std::vector<Trashed> parse_records(const std::string& text) {
  auto json = base::parse_json_strict(text);
  if (!json || !json->is_array()) return {};
  std::vector<Trashed> out;
  for (const base::Json& pair : *json) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return {};
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return out;
}

// A file's bytes; "" when there is none, and none when it cannot be read.
std::optional<std::string> file_bytes(const fs::path& path) {
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return std::string();
  if (!fs::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (...) {
    return std::nullopt;
  }
}

std::string digest_of(const std::string& bytes) { return bytes.empty() ? std::string() : base::sha256_hex(bytes); }

// One change: ["+", shown, bin] noted, ["-", shown] forgotten.
struct Change {
  bool added = false;
  Trashed pair;
};

struct Journal {
  std::string base;  // the digest of the trashed.json it follows
  std::vector<Change> changes;
};

// Each change is written after a line break of its own, so that a line a crash tore stands alone and is passed over.
std::optional<Journal> read_journal(const fs::path& settings_file) {
  auto text = file_bytes(journal_file(settings_file));
  if (!text || text->empty()) return std::nullopt;
  Journal out;
  bool first = true;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto json = base::parse_json_strict(line);
    if (first) {
      if (!json || !json->is_string()) return std::nullopt;
      out.base = json->get<std::string>();
      first = false;
      continue;
    }
    if (!json || !json->is_array() || json->empty() || !(*json)[0].is_string()) continue;
    const base::Json& change = *json;
    if (change[0] == "+" && change.size() == 3 && change[1].is_string() && change[2].is_string())
      out.changes.push_back({true, {change[1].get<std::string>(), change[2].get<std::string>()}});
    else if (change[0] == "-" && change.size() == 2 && change[1].is_string())
      out.changes.push_back({false, {change[1].get<std::string>(), {}}});
  }
  if (first) return std::nullopt;
  return out;
}

void apply(std::vector<Trashed>& records, const Change& change) {
  if (change.added) {
    records.push_back(change.pair);
    return;
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->shown != change.pair.shown) continue;
    records.erase(std::next(it).base());
    return;
  }
}

// The records as trashed.json and the journal that follows it give them, and whether a journal there follows
// another trashed.json.
std::vector<Trashed> folded_records(const fs::path& settings_file, bool* stale) {
  std::optional<std::string> bytes = file_bytes(trashed_file(settings_file));
  std::vector<Trashed> records = bytes ? parse_records(*bytes) : std::vector<Trashed>();
  auto journal = read_journal(settings_file);
  const bool follows = journal && bytes && journal->base == digest_of(*bytes);
  if (stale) *stale = journal && bytes && !follows;
  if (follows)
    for (const Change& change : journal->changes) apply(records, change);
  if (records.size() > kKeptTrashedRecords)
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kKeptTrashedRecords));
  return records;
}

// Adds one change to the journal, made first when there is none; folds it once it is past its bound.
bool note_change(const Computer& computer, const base::Json& change) {
  platform::FileWrites& writes = *computer.platform().writes;
  const fs::path settings_file = computer.settings_file();
  const std::string line = "\n" + base::to_compact(change);
  // The first trash may come before anything else made the data folder.
  std::error_code error;
  fs::create_directories(settings_file.parent_path(), error);
  auto folder = files::open_holder(writes, journal_file(settings_file));
  if (!folder) return false;
  const std::string name = journal_file(settings_file).filename().string();
  auto size = (*folder)->append(name, line);
  if (!size && size.error() == std::errc::no_such_file_or_directory) {
    std::optional<std::string> bytes = file_bytes(trashed_file(settings_file));
    if (!bytes) return false;
    const std::string made = base::to_compact(base::Json(digest_of(*bytes))) + line;
    auto written = files::write_new_file(**folder, name, made);
    // Another note made it meanwhile: the line goes after what it wrote.
    if (!written && written.error().exists) size = (*folder)->append(name, line);
    else if (written) size = made.size();
  }
  if (!size) return false;
  if (*size > kJournalBound) fold_trashed_records(computer);
  return true;
}

}  // namespace

fs::path trashed_file(const fs::path& settings_file) { return settings_file.parent_path() / "trashed.json"; }

std::vector<Trashed> read_trashed_records(const fs::path& settings_file) { return folded_records(settings_file, nullptr); }

bool write_trashed_records(const Computer& computer, const std::vector<Trashed>& records) {
  std::size_t from = records.size() > kKeptTrashedRecords ? records.size() - kKeptTrashedRecords : 0;
  base::Json out = base::Json::array();
  for (std::size_t i = from; i < records.size(); ++i) out.push_back(base::Json::array({records[i].shown, records[i].bin}));
  // The first trash may come before anything else made the data folder.
  std::error_code error;
  std::filesystem::create_directories(computer.settings_file().parent_path(), error);
  if (files::replace_file(*computer.platform().writes, trashed_file(computer.settings_file()), base::to_compact(out)))
    return false;
  // Left behind by a crash now, the journal follows another trashed.json and is passed over.
  std::filesystem::remove(journal_file(computer.settings_file()), error);
  return true;
}

void fold_trashed_records(const Computer& computer) {
  bool stale = false;
  std::vector<Trashed> records = folded_records(computer.settings_file(), &stale);
  std::error_code error;
  if (stale) std::filesystem::remove(journal_file(computer.settings_file()), error);
  else if (fs::exists(journal_file(computer.settings_file()), error)) write_trashed_records(computer, records);
}

bool note_trashed_record(const Computer& computer, const Trashed& pair) {
  return note_change(computer, base::Json::array({"+", pair.shown, pair.bin}));
}

namespace {

// The bin path of the newest pair of `shown`, read from the journal's end where it is there, else from the file.
std::optional<std::string> newest_bin(const Computer& computer, std::string_view shown) {
  auto journal = read_journal(computer.settings_file());
  if (journal) {
    std::vector<std::string> added;
    for (const Change& change : journal->changes) {
      if (change.pair.shown != shown) continue;
      if (change.added) added.push_back(change.pair.bin);
      else if (!added.empty()) added.pop_back();
    }
    if (!added.empty()) return added.back();
  }
  std::vector<Trashed> records = folded_records(computer.settings_file(), nullptr);
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->shown == shown) return it->bin;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_trashed_record(const Computer& computer, std::string_view shown) {
  auto bin = newest_bin(computer, shown);
  if (bin && computer.platform().files->info(*bin, false)) return fs::path(*bin);
  return std::nullopt;
}

void forget_trashed_record(const Computer& computer, std::string_view shown) {
  if (newest_bin(computer, shown)) note_change(computer, base::Json::array({"-", std::string(shown)}));
}

}  // namespace dovrik::computer::files_for_good
