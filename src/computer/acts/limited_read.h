#pragma once
// Reading a part an act names (an entry inside an archive, an earlier version of a file) whole, under a limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "computer/acts/answers.h"

namespace dovrik::computer::acts {

struct LimitedRead {
  std::filesystem::path path;
  std::string name;
  std::string bytes;
  std::string label;  // "{} in {}" or "{} as it was saved {}"
};

// The `part` text trimmed; none when missing, not a text, empty, or "history".
std::optional<std::string> part_argument(const Json& arguments);

// None when the arguments name no part: the caller reads the plain file.
std::expected<std::optional<LimitedRead>, StatusText> read_file_limited(const std::vector<std::string>& folders,
                                                                        const Json& arguments, std::uint64_t limit);

}  // namespace dovrik::computer::acts
