#pragma once
// Reading a file's words for the agent (ComputerReadFile of every kind no other reader takes).
#include <cstddef>
#include <expected>
#include <filesystem>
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

// The most text one read gives, in bytes.
inline constexpr std::size_t kReadBytes = 60'000;

// {text, note}, either of them: the file's words from its start, and what the agent is told besides.
// `path` gives the file's kind and `name` is what the sentences call it; `kept` is the file's start where it was
// read already. Fails with "Could not read it: {}".
std::expected<Json, Refusal> read_text(const platform::OpenFile& file, std::string_view path, std::string_view name,
                                       std::string_view kept = {});

// The answer of ComputerReadFile. The file's digest is kept in the ledger only when the file did not change
// while it was read.
std::expected<Json, Refusal> read_text_file(Computer& computer, const std::vector<std::string>& folders,
                                            std::string_view path);

}  // namespace dovrik::computer::member_files
