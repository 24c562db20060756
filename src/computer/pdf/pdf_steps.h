#pragma once
// The agent's edit steps for a PDF, read once into normalised steps before anything changes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::pdf {

using base::Json;
using road::Refusal;

// The pages a page address names, in the order named; none when the value is no page address.
std::optional<std::vector<std::uint64_t>> parse_page_numbers(const Json& value);

// `text` followed by the sentence that shows the steps a PDF takes.
std::string pdf_edit_guide(std::string_view text);

// The act's `edits` (or its single-edit form) as steps {op, ...}; the first bad step refuses the batch.
// `folders` resolve the other PDF of an insert step.
std::expected<std::vector<Json>, Refusal> parse_pdf_edits(const Computer& computer,
                                                            const std::vector<std::string>& folders,
                                                            const Json& arguments);

}  // namespace dovrik::computer::pdf
