#pragma once
// Writing a whole text file, or making a folder, for the agent (ComputerWriteFile).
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

// The kinds that are never written whole: they change through their own acts.
bool is_whole_write_refused_kind(std::string_view kind);

// The answer of ComputerWriteFile. An existing file is replaced only when its digest is the one the agent last
// read or wrote; a path ending in "/" makes a folder.
std::expected<Json, Refusal> write_file(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path, std::string_view text);

}  // namespace dovrik::computer::member_files
