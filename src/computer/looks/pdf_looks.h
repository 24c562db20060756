#pragma once
// Pictures of PDF pages, of documents an app draws as PDF, and of whole documents laid out on one sheet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "computer/looks/looks.h"
#include "platform/pdf_pages.h"

namespace dovrik::platform {
class DocumentDrawing;
class WorkFolder;
}

namespace dovrik::computer::looks {

inline constexpr std::uint32_t kSheetSide = 1568;
inline constexpr std::uint32_t kSheetPages = 48;

struct PagePicture {
  std::string jpeg;
  std::uint32_t count = 0;
  PixelSize size;
};
struct OutOfRange {
  std::uint32_t count = 0;
};
struct SheetPicture {
  std::string jpeg;
  std::uint32_t count = 0;
  std::uint32_t shown = 0;
  PixelSize size;
};
struct NoPages {};

// Page `page` (from 1) drawn with its longer side `side`, as a JPEG of quality 75.
std::variant<PagePicture, OutOfRange, std::string> picture_pdf_page(const platform::PdfPages& pdfs,
                                                                    const platform::Pictures& pictures,
                                                                    const std::filesystem::path& pdf,
                                                                    std::uint32_t page, std::uint32_t side);
// The first `most` pages on one numbered sheet at most `side` pixels on its longer side.
std::variant<SheetPicture, NoPages, std::string> lay_out_sheet(const platform::PdfPages& pdfs,
                                                               const platform::Pictures& pictures,
                                                               const std::filesystem::path& pdf, std::uint32_t side,
                                                               std::uint32_t most);
// The page at `index` (from 0) drawn so that its longer side is `side`.
std::expected<platform::Image, Refusal> render_pdf_page(const platform::PdfDocument& document, std::uint32_t index,
                                                        std::uint32_t side);

// The sheet's layout for `shown` pages.
struct SheetGrid {
  std::uint32_t columns = 0, rows = 0, cell = 0, pitch = 0;
  PixelSize size;
};
SheetGrid sheet_grid(std::uint32_t shown, std::uint32_t side);
// Page number `number` drawn over the top left corner of a page picture placed at (x, y) on an RGB sheet.
void label_page(platform::Image& sheet, std::int64_t x, std::int64_t y, std::uint32_t number);

std::string sheet_receipt(std::string_view name, std::string_view word, std::uint32_t total, std::uint32_t shown,
                          std::string_view app);

// A document an app drew as PDF for one look; the PDF goes with it.
struct DrawnPdf {
  std::filesystem::path pdf;
  std::string app;
  std::shared_ptr<platform::WorkFolder> keep;  // the work folder that holds it
};
// Drawn from the file's copy; kept for the next look at the same path while its size and time stay.
std::expected<DrawnPdf, Refusal> draw_document_pdf(const Computer& computer, const LookedFile& file,
                                                   std::string_view name);
// At quit: this run's kept drawings go with their folder, and none is kept after.
void end_kept_drawings(const platform::DocumentDrawing& drawing);

}  // namespace dovrik::computer::looks
