/*
 * Turns a PDF, or a document that an app can draw as PDF, into a JPEG answer: one page, or a
 * numbered sheet of the first pages. Both looks take the same path: find the two platform
 * services, get a PDF from pdf_of, render and encode it, release the drawn PDF, then turn the
 * outcome into a refusal or an answer. The drawing functions return variants, in which a string is
 * a failure of a service and a small struct an ordinary dead end. Pixels are copied as packed RGB,
 * three bytes each, so a rendered page goes through page_picture before it is laid on a sheet.
 */
#include "computer/looks/pdf_looks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/try.h"
#include "computer/road/app_guards.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/looks/roads.h"
#include "platform/pictures.h"

namespace dovrik::computer::looks {
namespace {

using platform::Image;

// The gap lies between cells and also around the outer edge, which is why sheet_grid counts one
// more gap than there are cells in a row.
constexpr std::uint32_t kGap = 12;
constexpr std::array<std::uint8_t, 3> kBackground = {235, 235, 235};
constexpr std::array<std::uint8_t, 3> kLabel = {40, 40, 40};
constexpr std::array<std::uint8_t, 3> kDigit = {255, 255, 255};
// Indexed by the digit itself. An entry holds seven rows from top to bottom, and label_page reads
// five columns from each, bit 0x10 being the leftmost.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kDigitFont = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

std::string_view page_word(std::string_view kind) { return kind == "pptx" || kind == "key" ? "slide" : "page"; }
// Zero takes the plural too, which the out-of-range refusal needs for a document of 0 pages.
std::string_view plural(std::uint32_t count) { return count == 1 ? "" : "s"; }

// Paints a rectangle clipped to the sheet, so a label near an edge loses the part outside instead
// of writing past the buffer. A rectangle wholly outside leaves an empty range and paints nothing.
void fill(Image& sheet, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
          const std::array<std::uint8_t, 3>& colour) {
  const std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
  const std::int64_t x1 = std::min<std::int64_t>(sheet.width, x + w), y1 = std::min<std::int64_t>(sheet.height, y + h);
  for (std::int64_t row = y0; row < y1; ++row)
    for (std::int64_t col = x0; col < x1; ++col)
      std::copy(colour.begin(), colour.end(), &sheet.pixels[(static_cast<std::size_t>(row) * sheet.width + col) * 3]);
}

// The page on white, shrunk to fit a square of `side` if it is larger.
std::expected<Image, Refusal> page_picture(const platform::Pictures& pictures, Image page, std::uint32_t side) {
  Image rgb = lay_on_white(page);
  PixelSize fitted = fit_in_square({rgb.width, rgb.height}, side);
  // The renderer was already asked for a picture of this size, so resizing runs only when it gave
  // back something larger.
  if (fitted == PixelSize{rgb.width, rgb.height}) return rgb;
  DOVRIK_TRY(resized, pictures.resize_linear(rgb, fitted.width, fitted.height));
  return std::move(*resized);
}

// The look's road needs both services.
struct PdfServices {
  const platform::PdfPages* pdfs = nullptr;
  const platform::Pictures* pictures = nullptr;
};

// The pointers are borrowed from the computer's platform and must not outlive it. If either
// service is absent the result is empty, and the callers refuse before any document is drawn.
std::optional<PdfServices> services(const Computer& computer) {
  const auto& p = computer.platform();
  if (!p.pdf_pages || !p.pictures) return std::nullopt;
  return PdfServices{p.pdf_pages.get(), p.pictures.get()};
}

// The PDF a look draws from: the file itself, or what the app drew of it.
struct LookedPdf {
  std::filesystem::path pdf;
  std::string app = "this computer";
  // Set only when an app did the drawing. It shares ownership of the work folder that holds `pdf`,
  // so `pdf` must not be opened once this is reset.
  std::optional<DrawnPdf> drawn;
};

std::expected<LookedPdf, Refusal> pdf_of(const Computer& computer, const LookedFile& file, std::string_view name,
                                         std::string_view kind) {
  if (kind == "pdf") return LookedPdf{file.copy, "this computer", std::nullopt};
  DOVRIK_TRY(drawn, draw_document_pdf(computer, file, name));
  // The path and app name are copied out before `drawn` is moved from. The receipt still needs the
  // app name after the drawing is released.
  LookedPdf out{drawn->pdf, drawn->app, std::nullopt};
  out.drawn = std::move(*drawn);
  return out;
}

}  // namespace

std::expected<Image, Refusal> render_pdf_page(const platform::PdfDocument& document, std::uint32_t index,
                                              std::uint32_t side) {
  DOVRIK_TRY(size, document.page_size(index));
  // Raising a side to at least 1 keeps a page reported with zero size from dividing by zero in the
  // scale.
  const float width = std::max(1.0f, static_cast<float>(size->width));
  const float height = std::max(1.0f, static_cast<float>(size->height));
  // The longer side sets the scale, and small pages are enlarged as well: 612 by 792 with side
  // 1400 gives 1400 / 792 = 1.768, so 1082 by 1400 pixels. On a very narrow page the short side
  // can round to 0, which `sized` lifts to 1.
  const float scale = static_cast<float>(side) / std::max(width, height);
  auto sized = [&](float n) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale))); };
  DOVRIK_TRY(drawn, document.render(index, sized(width), sized(height)));
  return std::move(*drawn);
}

std::variant<PagePicture, OutOfRange, std::string> picture_pdf_page(const platform::PdfPages& pdfs,
                                                                    const platform::Pictures& pictures,
                                                                    const std::filesystem::path& pdf,
                                                                    std::uint32_t page, std::uint32_t side) {
  auto document = pdfs.open(pdf);
  if (!document) return document.error().sentence;
  const std::uint32_t count = (*document)->page_count();
  // Unsigned arithmetic covers both ends: page 0 wraps to the largest value and is out of range
  // like a page past the end, and an empty document refuses any number.
  if (page - 1 >= count) return OutOfRange{count};
  auto drawn = render_pdf_page(**document, page - 1, side);
  if (!drawn) return drawn.error().sentence;
  auto picture = page_picture(pictures, std::move(*drawn), side);
  if (!picture) return picture.error().sentence;
  auto jpeg = pictures.encode_jpeg(*picture, 75);
  if (!jpeg) return jpeg.error().sentence;
  return PagePicture{std::move(*jpeg), count, {picture->width, picture->height}};
}

// Makes the grid as near to square as it can, with the last row perhaps part empty. For 5 pages
// and side 1568: 3 columns, 2 rows, margins 12 * 3 + 12 = 48, cell (1568 - 48) / 3 = 506, pitch
// 518, sheet 1566 by 1048. `shown` must be at least 1, or the row count divides by zero.
SheetGrid sheet_grid(std::uint32_t shown, std::uint32_t side) {
  SheetGrid grid;
  grid.columns = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<float>(shown))));
  grid.rows = (shown + grid.columns - 1) / grid.columns;
  const std::uint32_t m = std::max(grid.columns, grid.rows);
  const std::uint32_t margins = kGap * m + kGap;
  // The values are unsigned, so a side smaller than the margins is caught before the subtraction
  // can wrap. The floor of 32 wins over `side`: 9 pages with side 100 would get cells of 17, get
  // 32 instead, and make a sheet of 144.
  grid.cell = std::max<std::uint32_t>(side < margins ? 0 : (side - margins) / m, 32);
  grid.pitch = grid.cell + kGap;
  grid.size = {grid.columns * grid.pitch + kGap, grid.rows * grid.pitch + kGap};
  return grid;
}

// Each font dot becomes a 3 by 3 block, so a digit is 15 by 21 pixels and the next one starts 18
// further on. The box grows with the number: for "12" it is 18 * 2 + 6 = 42 wide.
void label_page(Image& sheet, std::int64_t x, std::int64_t y, std::uint32_t number) {
  const std::string digits = std::to_string(number);
  fill(sheet, x + 4, y + 4, 18 * static_cast<std::int64_t>(digits.size()) + 6, 33, kLabel);
  for (std::size_t k = 0; k < digits.size(); ++k) {
    const auto& rows = kDigitFont[static_cast<std::size_t>(digits[k] - '0')];
    for (std::int64_t r = 0; r < 7; ++r)
      for (std::int64_t c = 0; c < 5; ++c)
        if (rows[static_cast<std::size_t>(r)] & (0x10 >> c))
          fill(sheet, x + 7 + 18 * static_cast<std::int64_t>(k) + 3 * c, y + 10 + 3 * r, 3, 3, kDigit);
  }
}

std::variant<SheetPicture, NoPages, std::string> lay_out_sheet(const platform::PdfPages& pdfs,
                                                               const platform::Pictures& pictures,
                                                               const std::filesystem::path& pdf, std::uint32_t side,
                                                               std::uint32_t most) {
  auto document = pdfs.open(pdf);
  if (!document) return document.error().sentence;
  const std::uint32_t count = (*document)->page_count();
  // This has to come before sheet_grid, which cannot take zero pages.
  if (count == 0) return NoPages{};
  const std::uint32_t shown = std::min(count, most);
  const SheetGrid grid = sheet_grid(shown, side);
  Image sheet{grid.size.width, grid.size.height, 3, {}};
  sheet.pixels.resize(static_cast<std::size_t>(sheet.width) * sheet.height * 3);
  fill(sheet, 0, 0, sheet.width, sheet.height, kBackground);
  for (std::uint32_t i = 0; i < shown; ++i) {
    auto drawn = render_pdf_page(**document, i, grid.cell);
    // One page that fails gives up the whole sheet; no partly drawn sheet is returned.
    if (!drawn) return drawn.error().sentence;
    auto picture = page_picture(pictures, std::move(*drawn), grid.cell);
    if (!picture) return picture.error().sentence;
    // Column and row come from the remainder and quotient, and the picture is centred in its cell.
    // With 3 columns of cell 506, page 5 (i = 4) drawn 391 by 506 lands at x = 518 + 57 + 12 =
    // 587, y = 518 + 0 + 12 = 530.
    const std::int64_t x = static_cast<std::int64_t>(i % grid.columns) * grid.pitch +
                           (static_cast<std::int64_t>(grid.cell) - picture->width) / 2 + kGap;
    const std::int64_t y = static_cast<std::int64_t>(i / grid.columns) * grid.pitch +
                           (static_cast<std::int64_t>(grid.cell) - picture->height) / 2 + kGap;
    // The row copy below does no clipping of its own, unlike fill, so this test is what keeps it
    // inside the sheet's buffer.
    if (x < 0 || y < 0 || x + picture->width > sheet.width || y + picture->height > sheet.height) continue;
    for (std::uint32_t row = 0; row < picture->height; ++row)
      std::copy_n(&picture->pixels[static_cast<std::size_t>(row) * picture->width * 3], picture->width * 3,
                  &sheet.pixels[(static_cast<std::size_t>(y + row) * sheet.width + x) * 3]);
    // Drawn after the page's pixels, which would otherwise cover it.
    label_page(sheet, x, y, i + 1);
  }
  auto jpeg = pictures.encode_jpeg(sheet, 75);
  if (!jpeg) return jpeg.error().sentence;
  return SheetPicture{std::move(*jpeg), count, shown, grid.size};
}

// The noun follows the number shown, not the total: 48 of 120 reads "48 pages on one sheet", and
// the tail then tells that the rest are seen by number.
std::string sheet_receipt(std::string_view name, std::string_view word, std::uint32_t total, std::uint32_t shown,
                          std::string_view app) {
  std::string tail = shown < total ? fmt::format(" \u2014 the first {} of {}; the rest are seen by number", shown, total)
                                   : std::string();
  return fmt::format(
      "Looked at {0} whole: {1} {2}{3} on one sheet, each numbered{4}, as {5} draws it. A {2} is seen at full size "
      "by its number.",
      name, shown, word, plural(shown), tail, app);
}

LookOutcome look_at_pdf_page(Computer& computer, const LookedFile& file, std::string_view name, std::string_view kind,
                             std::uint32_t page) {
  const std::string_view word = page_word(kind);
  // Refused here, before an app is asked to draw the document, and with a clearer sentence than
  // the out-of-range one.
  if (page == 0) return std::unexpected(Refusal(fmt::format("A {} counts from 1.", word)));
  auto with = services(computer);
  if (!with) return std::unexpected(not_reached());
  DOVRIK_TRY(source, pdf_of(computer, file, name, kind));
  auto outcome = picture_pdf_page(*with->pdfs, *with->pictures, source->pdf, page, kLookSide);
  source->drawn.reset();  // the drawn PDF goes whatever the drawing gave
  // The service's own sentence is dropped; the answer says only that the file could not be drawn.
  if (std::holds_alternative<std::string>(outcome))
    return std::unexpected(Refusal(fmt::format("Nothing was seen: {} could not be drawn.", name)));
  if (auto* out = std::get_if<OutOfRange>(&outcome))
    return std::unexpected(Refusal(fmt::format("Nothing was seen: {0} has {1} {2}{3}, so there is no {2} {4}.", name,
                                               out->count, word, plural(out->count), page)));
  auto& picture = std::get<PagePicture>(outcome);
  std::string receipt =
      kind == "pdf"
          ? fmt::format("Looked at page {} of {} ({} page{}).", page, name, picture.count, plural(picture.count))
          : fmt::format("Looked at {0} {1} of {2} ({3} {0}{4}), as {5} draws it.", word, page, name, picture.count,
                        plural(picture.count), source->app);
  // The answer names file.path, the member's own file, although the pixels came from its copy or
  // from an app's drawing.
  return image_answer(computer, file.path, name, file.facts, std::move(receipt), picture.jpeg, picture.size);
}

LookOutcome look_at_sheet(Computer& computer, const LookedFile& file, std::string_view name, std::string_view kind) {
  const std::string_view word = page_word(kind);
  auto with = services(computer);
  if (!with) return std::unexpected(not_reached());
  DOVRIK_TRY(source, pdf_of(computer, file, name, kind));
  auto outcome = lay_out_sheet(*with->pdfs, *with->pictures, source->pdf, kSheetSide, kSheetPages);
  // The outcome already holds the encoded bytes and the counts, so nothing after this point reads
  // the PDF.
  source->drawn.reset();
  if (std::holds_alternative<std::string>(outcome))
    return std::unexpected(Refusal(fmt::format("Nothing was seen: {} could not be drawn.", name)));
  if (std::holds_alternative<NoPages>(outcome))
    return std::unexpected(Refusal(fmt::format("Nothing was seen: {} has no {}.", name, word)));
  auto& sheet = std::get<SheetPicture>(outcome);
  Json answer = image_answer(computer, file.path, name, file.facts,
                             sheet_receipt(name, word, sheet.count, sheet.shown, source->app), sheet.jpeg, sheet.size);
  // `pages` is the document's full count and `drawn` how many were laid out; they differ once a
  // document has more than kSheetPages.
  answer["pages"] = sheet.count;
  answer["drawn"] = sheet.shown;
  return answer;
}

}  // namespace dovrik::computer::looks
