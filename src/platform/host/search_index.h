#pragma once
#include "platform/search_index.h"

namespace dovrik::platform::host {

// This machine keeps no index the program may ask, so every query finds nothing and the walk runs.
class NoSearchIndex final : public SearchIndex {
 public:
  std::vector<std::string> rows(std::string_view, std::size_t) const override { return {}; }
};

}  // namespace dovrik::platform::host
