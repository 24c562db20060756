/*
 * Keeps print jobs in a vector instead of printing them. Starting a job appends an entry and
 * returns a page job that fills it in by index, while a PDF is stored whole as an already finished
 * job. Both paths share the owner's mutex and number their request ids by position in the vector.
 * The listings are plain text that grows as printers are added.
 */
#include "support/fake_printers.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/refusal.h"

namespace dovrik::testing {

class FakePageJob final : public platform::PageJob {
 public:
  // Holds a reference to the owner, which must outlive the job. An index is kept rather than a
  // pointer because a later job may reallocate the vector; entries are not removed, so the index
  // stays right.
  FakePageJob(const FakePrinters& owner, std::size_t index) : owner_(owner), index_(index) {}
  ~FakePageJob() override {
    std::lock_guard lock(owner_.mutex_);
    // A job dropped without finish() counts as cancelled.
    if (!owner_.jobs_[index_].finished) owner_.jobs_[index_].cancelled = true;
  }
  platform::PrintableArea area() const override { return owner_.area; }
  std::expected<void, base::Refusal> add_page(const platform::Image& rgb, const platform::Placement& at) override {
    std::size_t count;
    {
      std::lock_guard lock(owner_.mutex_);
      auto& pages = owner_.jobs_[index_].pages;
      count = pages.size();
      // Pages count from 1 here: with fail_at_page 2 the first page is stored, then count is 1 and
      // the second is refused, unrecorded.
      if (owner_.fail_at_page == static_cast<int>(count) + 1)
        return std::unexpected(base::Refusal(fmt::format("{} did not finish a page", owner_.jobs_[index_].queue)));
      pages.push_back({rgb.width, rgb.height, rgb.channels, at});
    }
    // Called after the lock is released, so the callback may call sent(). It gets the page number
    // from 0.
    if (owner_.on_page) owner_.on_page(count);
    return {};
  }
  std::expected<std::string, base::Refusal> finish() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.jobs_[index_].finished = true;
    return fmt::format("request id is {}-{} (1 file(s))", owner_.jobs_[index_].queue, index_ + 1);
  }

 private:
  const FakePrinters& owner_;
  std::size_t index_;
};

void FakePrinters::add(const std::string& queue, const std::string& name, const std::string& phrase, bool accepting) {
  listing.state_lines += fmt::format("printer {} {}\n\tDescription: {}\n\tLocation: \n", queue, phrase, name);
  listing.accept_lines += fmt::format("{} {} requests since -\n", queue, accepting ? "accepting" : "not accepting");
}

std::vector<FakePrintJob> FakePrinters::sent() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

bool FakePrinters::has_queue(std::string_view queue) const {
  // The space after the queue keeps "Lab" from matching a printer called "Lab2".
  return listing.state_lines.find(fmt::format("printer {} ", queue)) != std::string::npos;
}

std::expected<std::unique_ptr<platform::PageJob>, base::Refusal> FakePrinters::start_job(
    std::string_view queue, std::string_view document) const {
  std::lock_guard lock(mutex_);
  jobs_.push_back({std::string(queue), std::string(document), {}, {}, false, false});
  return std::make_unique<FakePageJob>(*this, jobs_.size() - 1);
}

std::expected<std::string, base::Refusal> FakePrinters::send_pdf(std::string_view queue,
                                                                 const std::filesystem::path& pdf,
                                                                 std::string_view document) const {
  std::ifstream in(pdf, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard lock(mutex_);
  jobs_.push_back({std::string(queue), std::string(document), {}, std::move(bytes), true, false});
  // The size after the append equals the new job's index plus one, the same numbering as
  // FakePageJob::finish.
  return fmt::format("request id is {}-{} (1 file(s))", queue, jobs_.size());
}

}  // namespace dovrik::testing
