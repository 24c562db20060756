#pragma once
// ComputerFind: names and words of files under one folder or every granted one, asked of the computer's
// own index first and walked within fixed bounds when the index gives nothing.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"

namespace dovrik::platform {
class OpenFile;
class SearchIndex;
}

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

inline constexpr std::size_t kIndexRowsPerFolder = 100;
// The index is given no longer than the walk, over all folders: one that hangs cannot hold the act.
inline constexpr std::chrono::seconds kIndexTime{8};
inline constexpr std::size_t kFoundItems = 50;
inline constexpr std::size_t kWalkedEntries = 20'000;
inline constexpr std::uint64_t kLargestTestedText = 2'097'152;
inline constexpr std::size_t kTextSample = 8'192;

struct SearchHit {
  std::filesystem::path path;
  bool by_name = false;
  bool operator==(const SearchHit&) const = default;
};

// The words the index is asked for: its wildcards and quotes become spaces, and white space runs become one
// space; empty when nothing is left to ask.
std::string index_query_text(std::string_view query);
// Rows of the index as hits; `query` is the query as it was passed in, not the words the index was asked for.
std::vector<SearchHit> collect_search_rows(const std::vector<std::filesystem::path>& rows, std::string_view query);
// Never fails: the index's failures, and an index that does not answer within `limit`, give no hits.
std::vector<SearchHit> windows_search_query(const platform::SearchIndex& index, const std::filesystem::path& folder,
                                            std::string_view query, bool by_name, std::size_t top,
                                            std::chrono::milliseconds limit);

// Whether the file's text, as UTF-8 without NUL bytes, holds `lower_query` once lower-cased.
bool text_holds(const platform::OpenFile& file, std::string_view lower_query);

std::expected<Json, Refusal> find_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path, std::string_view query, std::string_view by);

}  // namespace dovrik::computer::member_files
