/*
 * Tells from an act's arguments whether they name a part, and refuses when they do.
 */
#include "computer/acts/limited_read.h"

#include "base/text.h"
#include "computer/acts/run_act.h"

namespace dovrik::computer::acts {

std::optional<std::string> part_argument(const Json& arguments) {
  auto part = base::text_member(arguments, "part");
  if (!part) return std::nullopt;
  std::string trimmed(base::trim_white_space(*part));
  // Tested after trimming, so white space alone, or history with spaces around it, also gives
  // none.
  if (trimmed.empty() || trimmed == "history") return std::nullopt;
  return trimmed;
}

std::expected<std::optional<LimitedRead>, StatusText> read_file_limited(const std::vector<std::string>&,
                                                                        const Json& arguments, std::uint64_t) {
  // The nullopt here is a success that holds nothing, not an error.
  if (!part_argument(arguments)) return std::nullopt;
  // Archive entries and earlier versions are not reached on this computer yet.
  return std::unexpected(status_text("no_means", kNotReachedSentence));
}

}  // namespace dovrik::computer::acts
