#pragma once
// The drawing roads a look takes, each in a file of its own.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "computer/looks/looks.h"

namespace dovrik::computer::looks {

// The refusal of a look whose service this computer does not have.
Refusal not_reached();

// One page or slide of a PDF or of a document an app draws, and the whole of it on one sheet.
LookOutcome look_at_pdf_page(Computer& computer, const LookedFile& file, std::string_view name, std::string_view kind,
                             std::uint32_t page);
LookOutcome look_at_sheet(Computer& computer, const LookedFile& file, std::string_view name, std::string_view kind);

// An HTML or SVG file as the browser of this computer draws it.
LookOutcome look_at_web_page(Computer& computer, const LookedFile& file, std::string_view name);

}  // namespace dovrik::computer::looks
