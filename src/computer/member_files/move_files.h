#pragma once
// Moving or renaming one item in the granted folders for the agent (ComputerMove).
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "computer/road/answers.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

// The answer of ComputerMove. Nothing is ever replaced; a `to` ending in "/" names the receiving folder. The
// ledger entry of a moved file moves with it.
std::expected<Json, Refusal> move_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view from, std::string_view to);

// What a change record keeps of the entry `name` of `folder`: null for anything but a plain file.
using EntryFacts = std::function<Json(const platform::OpenFolder& folder, const std::string& name)>;

// Moves the item into `into` as `to_name` through descriptors opened beneath its grant, so no link is followed
// and nothing is replaced. The facts of the item before it moved, else errc::file_exists when something is at
// the new name, or the system's error.
std::expected<Json, std::error_code> move_member_item(const Computer& computer, const MemberPath& from,
                                                      platform::OpenFolder& into, const std::string& to_name,
                                                      const EntryFacts& facts_of);

}  // namespace dovrik::computer::member_files
