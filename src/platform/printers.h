#pragma once
// This computer's printers: their listings in a fixed text form, and jobs sent to them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/pictures.h"

namespace dovrik::platform {

// The printers as three texts. Lines end with "\n".
//   state_lines: per printer "printer {queue} {phrase}\n\tDescription: {name}\n\tLocation: {location}\n", the
//     phrase "disabled since -", "now printing {queue}-0.  enabled since -" or "is idle.  enabled since -";
//   accept_lines: per printer "{queue} accepting requests since -\n" or "{queue} not accepting requests since -\n";
//   default_line: "system default destination: {queue}\n", or "no system default destination\n".
struct PrinterListing {
  std::string state_lines;
  std::string accept_lines;
  std::string default_line;
};

// Pages are laid out in dots of 1/600 inch, from the top left corner of the printable area.
inline constexpr double kDotsPerInch = 600;

struct PrintableArea {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Where a page's picture is drawn, and how large.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Placement&) const = default;
};

// A job whose pages are sent one at a time; dropped unfinished, it is cancelled.
class PageJob {
 public:
  virtual ~PageJob() = default;
  virtual PrintableArea area() const = 0;
  // An RGB picture drawn where `at` says, as one page. Fails with the inner text of the sentence.
  virtual std::expected<void, base::Refusal> add_page(const Image& rgb, const Placement& at) = 0;
  // Sends the job's end: the print result line "request id is {queue}-{id} (1 file(s))", or the failure text.
  virtual std::expected<std::string, base::Refusal> finish() = 0;
};

class Printers {
 public:
  virtual ~Printers() = default;
  virtual PrinterListing status_listing() const = 0;
  // One line "{queue}-{id} {user} {document}\n" for each job waiting on the queue; empty when none or unknown.
  virtual std::string jobs_listing(std::string_view queue) const = 0;
  // Whether the queue names a printer of this computer now.
  virtual bool has_queue(std::string_view queue) const = 0;
  // A job for pages laid out here; fails with the inner text of the sentence.
  virtual std::expected<std::unique_ptr<PageJob>, base::Refusal> start_job(std::string_view queue,
                                                                           std::string_view document) const = 0;
  // A PDF file sent as it is, each page fitted into the printable area and centred, never turned; the print
  // result line or the failure's inner text.
  virtual std::expected<std::string, base::Refusal> send_pdf(std::string_view queue, const std::filesystem::path& pdf,
                                                             std::string_view document) const = 0;
};

}  // namespace dovrik::platform
