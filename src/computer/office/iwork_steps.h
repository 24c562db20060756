#pragma once
// The edit steps of a Keynote deck, a Pages document or a Numbers file, turned into the app script's ops.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/refusal.h"

namespace dovrik::computer::office {

using base::Json;

struct SlideAddress {
  std::uint32_t slide = 0;
  std::optional<std::string> item;  // lower case, letters and digits
};

// "s3", "[s3/2] text", "S3/NOTES"; none when it names no slide.
std::optional<SlideAddress> parse_slide_address(std::string_view text);
// "p12", "[p12] text"; none when it names no paragraph.
std::optional<std::uint32_t> parse_paragraph_address(std::string_view text);
// The body lines of a new slide: trimmed, empty ones skipped, leading "*", "•" and "-" marks dropped.
std::vector<std::string> slide_body_lines(const std::vector<std::string>& lines);

// The ops of the act's steps for a file of `kind` ("key", "pages", any other a Numbers file), or the plain refusal
// of the first step that does not fit.
std::expected<Json, road::Refusal> parse_iwork_edits(std::string_view kind, const Json& arguments);

}  // namespace dovrik::computer::office
