/*
 * Prints a PDF or a picture on a queue, choosing between handing over the file and sending drawn
 * pages. print_file sends a PDF of upright pages untouched; a PDF with a wide page, and each
 * picture, goes through send_pages. That function opens one job, asks a callback for each page's
 * image, places it with fit_and_centre and finishes the job. Errors from the services come back as
 * refusals that begin "Nothing was printed: ".
 */
#include "computer/printers/print_pages.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/pixels.h"
#include "platform/pdf_pages.h"
#include "platform/pictures.h"

namespace dovrik::computer::printers {
namespace {

// Casting a double that does not fit into an int32 is undefined in C++, so values beyond the range
// stop at its ends and NaN becomes 0.
std::int32_t to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

using road::Refusal;

std::unexpected<Refusal> not_printed(std::string_view why) {
  return std::unexpected(Refusal(fmt::format("Nothing was printed: {}.", why)));
}

// A PDF whose every page stands upright is laid out by the queue the same way: fitted into the printable area
// and centred.
bool goes_as_it_is(const platform::PdfDocument& document) {
  for (std::uint32_t i = 0; i < document.page_count(); ++i) {
    // A page whose size cannot be read counts as not upright, which sends the document to be drawn
    // page by page. A square page counts as upright.
    auto size = document.page_size(i);
    if (!size || size->width > size->height) return false;
  }
  return true;
}

// Each page is drawn, sent and let go before the next is drawn.
std::expected<std::string, Refusal> send_pages(const PrintServices& services, std::string_view queue,
                                               std::string_view document, std::uint32_t count,
                                               const std::function<std::expected<platform::Image, Refusal>(
                                                   std::uint32_t)>& page) {
  // Any return before finish() drops the job handle with the job unfinished; a page that fails to
  // draw or to be added leaves this way.
  auto job = services.printers.start_job(queue, document);
  if (!job) return not_printed(job.error().sentence);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto image = page(i);
    if (!image) return not_printed(image.error().sentence);
    platform::Placement at = fit_and_centre((*job)->area(), image->width, image->height);
    if (auto sent = (*job)->add_page(*image, at); !sent) return not_printed(sent.error().sentence);
  }
  auto line = (*job)->finish();
  if (!line) return not_printed(line.error().sentence);
  return std::move(*line);
}

}  // namespace

platform::Placement fit_and_centre(platform::PrintableArea area, std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height, hr = area.width, vr = area.height;
  // The smaller ratio keeps the whole image inside. For an area of 2400 by 3300 and an image of
  // 1200 by 1200, the ratios are 2 and 2.75, so the image becomes 2400 by 2400 at x 0, y 450.
  double s = std::min(hr / w, vr / h);
  // The height ratio is NaN only when both heights are 0; the width ratio then decides alone.
  if (std::isnan(vr / h)) s = hr / w;
  platform::Placement at;
  at.width = to_int32(w * s);
  at.height = to_int32(h * s);
  // Subtracted in 64 bits so that the difference cannot overflow; an odd remainder loses its half
  // pixel.
  at.x = static_cast<std::int32_t>((static_cast<std::int64_t>(area.width) - at.width) / 2);
  at.y = static_cast<std::int32_t>((static_cast<std::int64_t>(area.height) - at.height) / 2);
  return at;
}

std::expected<std::string, Refusal> print_file(const PrintServices& services, std::string_view queue,
                                               const std::filesystem::path& file, std::string_view document) {
  if (!services.printers.has_queue(queue))
    return std::unexpected(Refusal(fmt::format("Nothing was printed: {} is not one of this PC's printers.", queue)));
  // The extension alone chooses the route, so the copies and converted files passed in must keep a
  // fitting one.
  if (base::ascii_lower(file.extension().string()) == ".pdf") {
    auto opened = services.pdfs.open(file);
    if (!opened) return not_printed("it could not be opened as a PDF");
    const platform::PdfDocument& pdf = **opened;
    if (goes_as_it_is(pdf)) {
      auto line = services.printers.send_pdf(queue, file, document);
      if (!line) return not_printed(line.error().sentence);
      return std::move(*line);
    }
    // The callback refers to `pdf`, which `opened` owns; that holds because send_pages is done
    // with it before it returns.
    return send_pages(services, queue, document, pdf.page_count(),
                      [&](std::uint32_t i) -> std::expected<platform::Image, Refusal> {
                        DOVRIK_TRY(drawn, looks::render_pdf_page(pdf, i, kPrintSide));
                        return looks::lay_on_white(*drawn);
                      });
  }
  auto picture = services.pictures.decode(file);
  if (!picture) return not_printed("it could not be opened as a picture");
  // A picture is a job of one page, so the page number is ignored.
  return send_pages(services, queue, document, 1, [&](std::uint32_t) -> std::expected<platform::Image, Refusal> {
    return looks::lay_on_white(*picture);
  });
}

}  // namespace dovrik::computer::printers
