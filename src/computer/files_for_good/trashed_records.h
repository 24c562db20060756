#pragma once
// trashed.json: which item of the Recycle Bin each item the agent trashed became, newest last.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::files_for_good {

inline constexpr std::size_t kKeptTrashedRecords = 500;

struct Trashed {
  std::string shown;  // the item's former place as the member sees it ("~/Docs/a.txt")
  std::string bin;    // the full path of the item in the Recycle Bin
  bool operator==(const Trashed&) const = default;
};

// trashed.json beside computer.json. Each change is added to a journal beside it, so that its cost does not grow
// with the record; the journal is folded into trashed.json, written whole, at start and once it passes its bound.
std::filesystem::path trashed_file(const std::filesystem::path& settings_file);

// Oldest first, the journal's changes made; a missing or unreadable file, or one of another shape, gives none.
std::vector<Trashed> read_trashed_records(const std::filesystem::path& settings_file);
// Writes the newest 500 whole (compact JSON, a temporary file renamed), the journal then gone; false when it could
// not.
bool write_trashed_records(const Computer& computer, const std::vector<Trashed>& records);
// Writes the journal's changes into trashed.json and removes it; a journal that a crash left after the fold's
// rename is only removed.
void fold_trashed_records(const Computer& computer);
// Notes the newest pair; false when it could not.
bool note_trashed_record(const Computer& computer, const Trashed& pair);
// The bin path of the newest pair of `shown` when something is still there.
std::optional<std::filesystem::path> find_trashed_record(const Computer& computer, std::string_view shown);
// Removes the newest pair of `shown`; the journal is written only when one was there.
void forget_trashed_record(const Computer& computer, std::string_view shown);

}  // namespace dovrik::computer::files_for_good
