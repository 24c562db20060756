#pragma once
// Moving or renaming one item in the granted folders for the agent (ComputerMove).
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

// The answer of ComputerMove. Nothing is ever replaced; a `to` ending in "/" names the receiving folder. The
// ledger entry of a moved file moves with it.
std::expected<Json, Refusal> move_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view from, std::string_view to);

}  // namespace dovrik::computer::member_files
