#pragma once
// The computer's own search index, asked with the index's SQL text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::platform {

class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  // The first column of at most `top` rows; empty on any failure, never an error.
  virtual std::vector<std::string> rows(std::string_view sql, std::size_t top) const = 0;
};

}  // namespace dovrik::platform
