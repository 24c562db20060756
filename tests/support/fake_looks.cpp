/*
 * Gives the looks scripted results in place of real drawing. The document app notes its input and
 * then fails, writes nothing or writes the set bytes; the browser notes its arguments and returns
 * a run that never finishes; window pictures come from a map by process.
 */
#include "support/fake_looks.h"

#include <fstream>

#include "base/refusal.h"

namespace dovrik::testing {

std::optional<std::string> FakeDocumentDrawing::app_for(std::string_view kind) const {
  if (kind == "docx" || kind == "xlsx" || kind == "pptx") return "LibreOffice";
  return std::nullopt;
}

std::expected<void, base::Refusal> FakeDocumentDrawing::draw_pdf(const std::filesystem::path& document,
                                                                 const std::filesystem::path& out) const {
  ++drawings_;
  drawn_from = document;
  std::ifstream in(document, std::ios::binary);
  // The bytes are read during the call, so a test can check them even if the document is gone
  // afterwards. A failure set by the test comes later, so the input is noted then too.
  drawn_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!fails_with.empty()) return std::unexpected(base::Refusal(fails_with));
  if (writes_nothing) return {};
  std::ofstream file(out, std::ios::binary);
  file << pdf;
  return {};
}

namespace {
class EndlessRun final : public platform::BrowserRun {
 public:
  // Holds a reference to the flag in the fake, which must therefore outlive the run.
  explicit EndlessRun(std::atomic<bool>& ended) : ended_(ended) {}
  std::optional<bool> ended() override { return false; }
  std::optional<std::string> failure() override { return std::nullopt; }
  void end() override { ended_.store(true); }

 private:
  std::atomic<bool>& ended_;
};
}  // namespace

std::expected<std::unique_ptr<platform::BrowserRun>, base::Refusal> FakeWebPageDrawing::start(
    const std::vector<std::string>& arguments, const platform::PageToDraw& page) {
  last_arguments = arguments;
  last_page = page;
  return std::make_unique<EndlessRun>(ended_by_force);
}

std::expected<platform::WindowCapture, base::Refusal> FakeWindowPictures::capture(std::uint32_t pid) const {
  auto it = windows.find(pid);
  if (it == windows.end()) return std::unexpected(base::Refusal("it has no window open"));
  return it->second;
}

}  // namespace dovrik::testing
