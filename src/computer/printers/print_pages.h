#pragma once
// Printing one file on one printer: a PDF or a picture, page by page.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "computer/road/refusal.h"
#include "platform/printers.h"

namespace dovrik::platform {
class PdfPages;
class Pictures;
}  // namespace dovrik::platform

namespace dovrik::computer::printers {

// PDF pages are drawn with this many pixels on their longer side.
inline constexpr std::uint32_t kPrintSide = 2400;

// Fills the area in one direction and is centred in the other; never turned.
platform::Placement fit_and_centre(platform::PrintableArea area, std::uint32_t width, std::uint32_t height);

struct PrintServices {
  const platform::Printers& printers;
  const platform::PdfPages& pdfs;
  const platform::Pictures& pictures;
};

// Prints `file` (a PDF when its extension is "pdf" in any case, else a picture) as the job `document` on the
// queue: the print result line, or a sentence that begins "Nothing was printed: ". Pages are drawn and sent one
// at a time; a page that fails cancels the job. A PDF whose pages all stand upright goes to the queue as it is.
std::expected<std::string, road::Refusal> print_file(const PrintServices& services, std::string_view queue,
                                                   const std::filesystem::path& file, std::string_view document);

}  // namespace dovrik::computer::printers
