#pragma once
// ComputerFind: names and words of files under one folder or every granted one, asked of the computer's
// own index first and walked within fixed bounds when the index gives nothing.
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
inline constexpr std::size_t kFoundItems = 50;
inline constexpr std::size_t kWalkedEntries = 20'000;
inline constexpr std::uint64_t kLargestTestedText = 2'097'152;
inline constexpr std::size_t kTextSample = 8'192;

struct SearchHit {
  std::filesystem::path path;
  bool by_name = false;
  bool operator==(const SearchHit&) const = default;
};

// The query made safe for the index's SQL text; empty when nothing is left to ask.
std::string index_query_text(std::string_view query);
// The SQL text of one folder's query; empty when the query text is.
std::string index_sql(const std::filesystem::path& folder, std::string_view query, bool by_name, std::size_t top);
// Rows of the index as hits; `query` is the query as it was passed in, not its SQL text.
std::vector<SearchHit> collect_search_rows(const std::vector<std::string>& rows, std::string_view query);
// Never fails: the index's failures give no hits.
std::vector<SearchHit> windows_search_query(const platform::SearchIndex& index, const std::filesystem::path& folder,
                                            std::string_view query, bool by_name, std::size_t top);

// Whether the file's text, as UTF-8 without NUL bytes, holds `lower_query` once lower-cased.
bool text_holds(const platform::OpenFile& file, std::string_view lower_query);

std::expected<Json, Refusal> find_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path, std::string_view query, std::string_view by);

}  // namespace dovrik::computer::member_files
