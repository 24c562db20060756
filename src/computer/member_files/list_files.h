#pragma once
// What a folder in the granted folders holds: for the agent (ComputerFiles) and for the member's page.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

inline constexpr std::size_t kListedItems = 500;
inline constexpr std::size_t kListedEntries = 2000;

// The answer of ComputerFiles: {success, items, receipt}, at most 500 items in the system's order.
std::expected<Json, Refusal> list_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path);

// The entries of the member's listing, folders first, then by lower-cased name; at most 2000, and only
// entries the agent could reach.
std::expected<Json, Refusal> list_folder(Computer& computer, const std::vector<std::string>& folders,
                                         std::string_view path);

}  // namespace dovrik::computer::member_files
