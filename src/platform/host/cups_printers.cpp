/*
 * Lists the queues of a CUPS scheduler and prints to them, either page by page from pictures or by
 * sending a finished PDF. Each public call opens its own connection, and a page job keeps the one
 * it was started on because the document's data travels over it. For a page job the document is
 * opened first, then cairo turns each picture into a PDF page and streams the bytes to the
 * scheduler, and finish closes the document. A job dropped before that, or whose file breaks off,
 * is cancelled over a second connection.
 */
#include "platform/host/cups_printers.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <array>
#include <utility>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::platform::host {
namespace {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

// Used for responses only: cupsDoRequest frees the request handed to it, so requests stay raw
// pointers.
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// What a job's first request names; the scheduler is always the one connected to.
std::string printer_uri(std::string_view queue) {
  std::array<char, HTTP_MAX_URI> uri{};
  // The queue name is encoded as it goes in, so "a b" ends up as /printers/a%20b.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri.data(), uri.size(), "ipp", nullptr, "localhost", 0, "/printers/%s",
                   std::string(queue).c_str());
  return uri.data();
}

// cupsLastError keeps the outcome of the latest request, so ask right after cupsDoRequest. The
// success statuses run up to IPP_STATUS_OK_CONFLICTING, which includes answers where the server
// ignored or replaced an attribute.
bool ipp_ok() { return cupsLastError() <= IPP_STATUS_OK_CONFLICTING; }

// Takes the first value; a null string becomes an empty one, since std::string cannot be built
// from null.
std::string text_of(ipp_attribute_t* attribute) {
  const char* text = ippGetString(attribute, 0, nullptr);
  return text != nullptr ? text : "";
}

// Hundredths of a millimetre in the layout's dots and in PDF points.
double dots(int hundredths_mm) { return hundredths_mm * kDotsPerInch / 2540.0; }
// An inch is 2540 hundredths of a millimetre, so a width of 21000 gives 21000 * 72 / 2540, about
// 595.3 points.
double points(double hundredths_mm) { return hundredths_mm * 72.0 / 2540.0; }
double dots_to_points(double dots) { return dots * 72.0 / kDotsPerInch; }

// One printer while its attributes are gathered; the defaults stand when the answer leaves out its
// state or whether it accepts jobs.
struct QueueRow {
  std::string queue, info, location;
  int state = IPP_PSTATE_IDLE;
  bool accepting = true;
};

// One job whose single PDF document is still being written. The cairo surface holds this object's
// address, so the object must stay where it was made.
class CupsPageJob final : public PageJob {
 public:
  CupsPageJob(Http http, std::string server, std::string queue, int job, cups_size_t media)
      : http_(std::move(http)), server_(std::move(server)), queue_(std::move(queue)), job_(job), media_(media) {
    pdf_ = cairo_pdf_surface_create_for_stream(&CupsPageJob::write, this, points(media_.width),
                                               points(media_.length));
  }
  // Dropping an unfinished job cancels it. discard_ is set first because destroying the surface
  // makes cairo write out the rest of the PDF, which must no longer reach the scheduler.
  ~CupsPageJob() override {
    if (finished_) return;
    discard_ = true;
    if (pdf_ != nullptr) cairo_surface_destroy(pdf_);
    http_.reset();  // the unfinished document's request ends with its connection
    if (Http other = connect(server_)) cupsCancelJob2(other.get(), queue_.c_str(), job_, 0);
  }

  // Blocks for at most 30000 ms while connecting. A failure comes back as an empty Http, which
  // callers must test.
  static Http connect(const std::string& server) {
    const char* host = server.empty() ? cupsServer() : server.c_str();
    return Http(httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
  }

  // The default sheet less its margins, in whole dots with the fraction cut off. Placements in
  // add_page count from the corner of this area, not of the sheet.
  PrintableArea area() const override {
    return {static_cast<std::int32_t>(dots(media_.width - media_.left - media_.right)),
            static_cast<std::int32_t>(dots(media_.length - media_.top - media_.bottom))};
  }

  // Puts one picture on a page of its own. The pixels need at least three channels, red first, in
  // rows without padding; a fourth channel is skipped.
  std::expected<void, base::Refusal> add_page(const Image& rgb, const Placement& at) override {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(rgb.width));
    cairo_surface_t* picture =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(rgb.width), static_cast<int>(rgb.height));
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(picture);
      return std::unexpected(base::Refusal(fmt::format("{} did not start a page", queue_)));
    }
    cairo_surface_flush(picture);
    unsigned char* data = cairo_image_surface_get_data(picture);
    const std::size_t channels = rgb.channels;
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      const std::uint8_t* from = &rgb.pixels[static_cast<std::size_t>(y) * rgb.width * channels];
      // RGB24 holds a pixel in one 32-bit word, so the bytes 0x12, 0x34, 0x56 are stored as
      // 0x00123456.
      for (std::uint32_t x = 0; x < rgb.width; ++x, from += channels)
        row[x] = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
    }
    // Cairo must be told that its pixels were changed directly, or it may paint from an older
    // copy.
    cairo_surface_mark_dirty(picture);
    cairo_t* cr = cairo_create(pdf_);
    // The origin is the sheet's top left corner, so the margin is added to the placement. The
    // scale then stretches the picture to the size asked for: 1000 dots across 500 pixels makes
    // each pixel two dots wide.
    cairo_translate(cr, points(media_.left) + dots_to_points(at.x), points(media_.top) + dots_to_points(at.y));
    cairo_scale(cr, dots_to_points(at.width) / rgb.width, dots_to_points(at.height) / rgb.height);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(picture);
    // failed_ also catches a write the scheduler refused, on this page or an earlier one.
    if (status != CAIRO_STATUS_SUCCESS || failed_)
      return std::unexpected(base::Refusal(fmt::format("{} did not finish a page", queue_)));
    return {};
  }

  // Finishing the surface makes cairo write the end of the PDF, so the status is read only
  // afterwards. pdf_ is null from then on, so no page and no second finish may follow.
  std::expected<std::string, base::Refusal> finish() override {
    cairo_surface_finish(pdf_);
    const bool drawn = cairo_surface_status(pdf_) == CAIRO_STATUS_SUCCESS && !failed_;
    cairo_surface_destroy(std::exchange(pdf_, nullptr));
    if (!drawn)
      return std::unexpected(base::Refusal(fmt::format("{} did not finish a page", queue_)));  // cancelled when dropped
    finished_ = true;
    if (cupsFinishDocument(http_.get(), queue_.c_str()) > IPP_STATUS_OK_CONFLICTING)
      return std::unexpected(base::Refusal(fmt::format("{} did not take the job", queue_)));
    return fmt::format("request id is {}-{} (1 file(s))", queue_, job_);
  }

 private:
  // Receives the PDF from cairo piece by piece. HTTP_STATUS_CONTINUE means the scheduler takes
  // more; any other answer sets failed_ for good, so later pieces are not sent into a broken
  // document.
  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<CupsPageJob*>(closure);
    if (self->discard_) return CAIRO_STATUS_SUCCESS;
    if (self->failed_ ||
        cupsWriteRequestData(self->http_.get(), reinterpret_cast<const char*>(data), length) != HTTP_STATUS_CONTINUE) {
      self->failed_ = true;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  Http http_;
  std::string server_, queue_;
  int job_;
  cups_size_t media_;
  cairo_surface_t* pdf_ = nullptr;
  // These steer write and the destructor: failed_ stops further sending, discard_ swallows the
  // bytes while claiming success, and finished_ keeps the destructor from cancelling.
  bool failed_ = false, discard_ = false, finished_ = false;
};

class CupsPrinters final : public Printers {
 public:
  explicit CupsPrinters(std::string server) : server_(std::move(server)) {}

  // The times show as a dash and the current job as number 0 because queues asks for neither.
  // Without a connection both lists stay empty and the default line keeps its first wording.
  PrinterListing status_listing() const override {
    PrinterListing out{{}, {}, "no system default destination\n"};
    Http http = CupsPageJob::connect(server_);
    if (!http) return out;
    for (const QueueRow& row : queues(http.get())) {
      std::string phrase = row.state == IPP_PSTATE_STOPPED      ? std::string("disabled since -")
                           : row.state == IPP_PSTATE_PROCESSING ? fmt::format("now printing {}-0.  enabled since -",
                                                                              row.queue)
                                                                : std::string("is idle.  enabled since -");
      out.state_lines += fmt::format("printer {} {}\n\tDescription: {}\n\tLocation: {}\n", row.queue, phrase,
                                     row.info, row.location);
      out.accept_lines += fmt::format("{} {} requests since -\n", row.queue,
                                      row.accepting ? "accepting" : "not accepting");
    }
    Ipp response(cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
    if (response && ipp_ok())
      if (ipp_attribute_t* name = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME))
        out.default_line = fmt::format("system default destination: {}\n", text_of(name));
    return out;
  }

  // One line for each unfinished job, 64 at most: job 12 of user1 named report on queue office
  // gives "office-12 user1 report". An unreachable scheduler and a queue without jobs both give an
  // empty text.
  std::string jobs_listing(std::string_view queue) const override {
    Http http = CupsPageJob::connect(server_);
    if (!http) return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 64);
    static const char* const wanted[] = {"job-id", "job-originating-user-name", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (!response || !ipp_ok()) return {};
    std::string out;
    int id = 0;
    std::string user, name;
    // Writes the job gathered so far and clears it for the next. An id of 0 means none was read,
    // so the group ahead of the first job adds no line.
    auto flush = [&] {
      if (id != 0) out += fmt::format("{}-{} {} {}\n", queue, id, user, name);
      id = 0;
      user.clear();
      name.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr; a = ippNextAttribute(response.get())) {
      const char* key = ippGetName(a);
      // The response is one flat run of attributes, in which a nameless one separates two groups.
      if (key == nullptr) {
        flush();
        continue;
      }
      std::string_view k = key;
      if (k == "job-id") id = ippGetInteger(a, 0);
      else if (k == "job-originating-user-name") user = text_of(a);
      else if (k == "job-name") name = text_of(a);
    }
    // The last job may have no separator after it; if it had one, this adds nothing.
    flush();
    return out;
  }

  // Only the status counts, so an unreachable scheduler and an unknown queue both answer false.
  bool has_queue(std::string_view queue) const override {
    Http http = CupsPageJob::connect(server_);
    if (!http) return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    return response && ipp_ok();
  }

  std::expected<std::unique_ptr<PageJob>, base::Refusal> start_job(std::string_view queue,
                                                                   std::string_view document) const override {
    const std::string name(queue);
    Http http = CupsPageJob::connect(server_);
    if (!http) return std::unexpected(base::Refusal(fmt::format("the system could not open {}", name)));
    // Asked before the job is made, so a queue without a usable default size leaves no job behind.
    auto media = default_media(http.get(), name);
    if (!media) return std::unexpected(base::Refusal(fmt::format("{} did not take the job", name)));
    // The pages are laid out here already.
    cups_option_t none{const_cast<char*>("print-scaling"), const_cast<char*>("none")};
    DOVRIK_TRY(job, open_document(http.get(), name, document, &none));
    return std::make_unique<CupsPageJob>(std::move(http), server_, name, *job, *media);
  }

  std::expected<std::string, base::Refusal> send_pdf(std::string_view queue, const std::filesystem::path& pdf,
                                                     std::string_view document) const override {
    const std::string name(queue);
    std::ifstream in(pdf, std::ios::binary);
    if (!in) return std::unexpected(base::Refusal("it could not be opened as a PDF"));
    Http http = CupsPageJob::connect(server_);
    if (!http) return std::unexpected(base::Refusal(fmt::format("the system could not open {}", name)));
    cups_option_t fit{const_cast<char*>("print-scaling"), const_cast<char*>("fit")};
    DOVRIK_TRY(job, open_document(http.get(), name, document, &fit));
    std::vector<char> buffer(1u << 16);
    bool sent = true;
    // A short read still delivers bytes: a file of 100000 bytes goes out as 65536 and then 34464,
    // and the second read ends the loop.
    while (sent && in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0)
        sent = cupsWriteRequestData(http.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) ==
               HTTP_STATUS_CONTINUE;
    }
    // Reaching the end of the file is normal, so only bad() tells a read error. The connection is
    // closed before the cancel because its document is still open.
    if (!sent || in.bad()) {
      http.reset();
      if (Http other = CupsPageJob::connect(server_)) cupsCancelJob2(other.get(), name.c_str(), *job, 0);
      return std::unexpected(base::Refusal(fmt::format("{} did not finish a page", name)));
    }
    if (cupsFinishDocument(http.get(), name.c_str()) > IPP_STATUS_OK_CONFLICTING)
      return std::unexpected(base::Refusal(fmt::format("{} did not take the job", name)));
    return fmt::format("request id is {}-{} (1 file(s))", name, *job);
  }

 private:
  static std::vector<QueueRow> queues(http_t* http) {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "printer-info", "printer-location", "printer-state",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, wanted);
    Ipp response(cupsDoRequest(http, request, "/"));
    std::vector<QueueRow> rows;
    if (!response || !ipp_ok()) return rows;
    QueueRow row;
    // A row counts only once it has a queue name, which drops the group ahead of the first
    // printer.
    auto flush = [&] {
      if (!row.queue.empty()) rows.push_back(row);
      row = QueueRow{};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr; a = ippNextAttribute(response.get())) {
      const char* key = ippGetName(a);
      if (key == nullptr) {
        flush();
        continue;
      }
      std::string_view k = key;
      if (k == "printer-name") row.queue = text_of(a);
      else if (k == "printer-info") row.info = text_of(a);
      else if (k == "printer-location") row.location = text_of(a);
      else if (k == "printer-state") row.state = ippGetInteger(a, 0);
      else if (k == "printer-is-accepting-jobs") row.accepting = ippGetBoolean(a, 0) != 0;
    }
    flush();
    return rows;
  }

  // The queue's default sheet and margins in hundredths of a millimetre. A size of zero counts as
  // none, since the PDF page is made from it.
  static std::optional<cups_size_t> default_media(http_t* http, const std::string& queue) {
    cups_dest_t* dest = cupsGetNamedDest(http, queue.c_str(), nullptr);
    if (dest == nullptr) return std::nullopt;
    std::optional<cups_size_t> out;
    if (cups_dinfo_t* info = cupsCopyDestInfo(http, dest)) {
      cups_size_t size{};
      if (cupsGetDestMediaDefault(http, dest, info, 0, &size) && size.width > 0 && size.length > 0) out = size;
      cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, dest);
    return out;
  }

  // A job with one PDF document whose data follows; the job's number.
  static std::expected<int, base::Refusal> open_document(http_t* http, const std::string& queue,
                                                         std::string_view document, cups_option_t* option) {
    const std::string title(document);
    int job = cupsCreateJob(http, queue.c_str(), title.c_str(), 1, option);
    if (job <= 0) return std::unexpected(base::Refusal(fmt::format("{} did not take the job", queue)));
    // By now the job exists, so a refusal here has to cancel it, or it would wait without a
    // document.
    if (cupsStartDocument(http, queue.c_str(), job, title.c_str(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
      cupsCancelJob2(http, queue.c_str(), job, 0);
      return std::unexpected(base::Refusal(fmt::format("{} did not start a page", queue)));
    }
    return job;
  }

  std::string server_;
};

}  // namespace

std::shared_ptr<Printers> cups_printers(std::string server) {
  return std::make_shared<CupsPrinters>(std::move(server));
}

}  // namespace dovrik::platform::host
