#pragma once
// ComputerEditFile of a PDF: its pages and form fields changed in place, after a read and never on a signed file.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::pdf {

// A PDF is changed up to the size whose digest the ledger can hold.
inline constexpr std::uint64_t kLargestEditedPdf = 268'435'456;

std::expected<base::Json, road::Refusal> edit_pdf(Computer& computer, const std::vector<std::string>& folders,
                                                    std::string_view path, const base::Json& arguments);

}  // namespace dovrik::computer::pdf
