#pragma once
// A printer service that keeps what is sent to it: the listings are given by the test, and each job's pages.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/printers.h"

namespace dovrik::testing {

struct FakePrintedPage {
  std::uint32_t width = 0, height = 0, channels = 0;
  platform::Placement at;
};

struct FakePrintJob {
  std::string queue, document;
  std::vector<FakePrintedPage> pages;
  std::string pdf;  // the bytes of a PDF sent as it is
  bool finished = false, cancelled = false;
};

class FakePrinters final : public platform::Printers {
 public:
  platform::PrinterListing listing{{}, {}, "no system default destination\n"};
  std::string jobs;                                 // the jobs listing of every queue
  platform::PrintableArea area{4800, 6600};
  int fail_at_page = 0;                             // from 1; 0: no page fails
  std::function<void(std::size_t page)> on_page;    // called as each page arrives, from 0

  // One printer block of the state listing, with its accept line.
  void add(const std::string& queue, const std::string& name, const std::string& phrase = "is idle.  enabled since -",
           bool accepting = true);

  std::vector<FakePrintJob> sent() const;

  platform::PrinterListing status_listing() const override { return listing; }
  std::string jobs_listing(std::string_view) const override { return jobs; }
  bool has_queue(std::string_view queue) const override;
  std::expected<std::unique_ptr<platform::PageJob>, base::Refusal> start_job(std::string_view queue,
                                                                             std::string_view document) const override;
  std::expected<std::string, base::Refusal> send_pdf(std::string_view queue, const std::filesystem::path& pdf,
                                                     std::string_view document) const override;

 private:
  friend class FakePageJob;
  mutable std::mutex mutex_;
  mutable std::vector<FakePrintJob> jobs_;
};

}  // namespace dovrik::testing
