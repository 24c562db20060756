#pragma once
// The computer's own search index, asked for one folder at a time.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace dovrik::platform {

// Items under `folder` (not the folder itself) whose name holds `words`, or, unless `by_name`, whose text holds
// them as a phrase. The words reach the index as a value of its query, never as part of the query's text.
struct IndexQuery {
  std::filesystem::path folder;
  std::string words;
  bool by_name = false;
};

class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  // The paths of at most `top` items, the best first; empty on any failure, and when the index has not answered
  // within `limit`: never an error, and never a wait longer than `limit`.
  virtual std::vector<std::filesystem::path> rows(const IndexQuery& query, std::size_t top,
                                                  std::chrono::milliseconds limit) const = 0;
};

}  // namespace dovrik::platform
