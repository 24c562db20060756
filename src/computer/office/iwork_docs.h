#pragma once
// Reads and edits of Keynote decks, Pages documents and Numbers files, made by the apps themselves.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/office/script_runner.h"
#include "computer/road/refusal.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::office {

using base::Json;

inline constexpr std::size_t kMostPrintedCharacters = 60000;

// "A" to "Z", then "AA", "AB", ...
std::string column_letters(std::uint64_t index);
// A cell's text in a printed table.
std::string cell_text(const Json& value);
// The table's filled part as rows under a head of column letters; none when no cell is filled.
std::optional<std::string> table_markdown(const Json& cols, const Json& values, const Json& formulas);
// The script's read answer printed with an address before every element, elements joined by a blank line.
std::string print_iwork(std::string_view kind, const Json& answer);

// The read answer of the file at `path`, without its witness.
std::expected<Json, road::Refusal> read_iwork_document(const Computer& computer, const ScriptRunner& runner,
                                                       const std::filesystem::path& path);
// ComputerReadFile of these kinds: the read, its witness, and the digest recorded for a later edit.
std::expected<Json, road::Refusal> read_iwork_act(Computer& computer, const ScriptRunner& runner,
                                                  const std::vector<std::string>& folders, std::string_view text);
// ComputerEditFile of these kinds: only of a file read as it now stands.
std::expected<Json, road::Refusal> edit_iwork_document(Computer& computer, const ScriptRunner& runner,
                                                       const std::vector<std::string>& folders, std::string_view text,
                                                       const Json& arguments);

}  // namespace dovrik::computer::office
