#pragma once
// Copying a file or a folder tree in the granted folders for the agent (ComputerCopy).
#include <expected>
#include <stop_token>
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

// The answer of ComputerCopy. A copy never replaces anything, keeps its kind and is only reported once it
// arrived whole; a `to` ending in "/" or naming an existing folder receives the copy under the original's name.
// At `stop` the copy ends, leaving no file half made, and says so.
std::expected<Json, Refusal> copy_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view from, std::string_view to, std::stop_token stop = {});

}  // namespace dovrik::computer::member_files
