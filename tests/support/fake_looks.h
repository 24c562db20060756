#pragma once
// Stand-ins for the drawing services of the looks: an office app that writes a PDF, a browser that never ends,
// and windows with pictures.
#include <atomic>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/document_drawing.h"
#include "platform/web_page_drawing.h"
#include "platform/window_pictures.h"

namespace dovrik::testing {

// "LibreOffice" draws docx, xlsx and pptx by writing `pdf` (or nothing, or failing).
class FakeDocumentDrawing final : public platform::DocumentDrawing {
 public:
  std::optional<std::string> app_for(std::string_view kind) const override;
  std::expected<void, base::Refusal> draw_pdf(const std::filesystem::path& document,
                                              const std::filesystem::path& out) const override;

  std::string pdf;                 // what the app writes
  bool writes_nothing = false;
  std::string fails_with;          // when not empty, the app reports this failure
  mutable std::filesystem::path drawn_from;  // the file the app was last given, and what it held then
  mutable std::string drawn_bytes;
  std::size_t drawings() const { return drawings_.load(); }

 private:
  mutable std::atomic<std::size_t> drawings_{0};
};

// A browser that starts and never ends, or that fails to start.
class FakeWebPageDrawing final : public platform::WebPageDrawing {
 public:
  std::optional<std::string> browser() const override { return name; }
  std::expected<std::unique_ptr<platform::BrowserRun>, base::Refusal> start(const std::vector<std::string>& arguments,
                                                                            const platform::PageToDraw& page) override;

  std::optional<std::string> name = "Chromium";
  std::vector<std::string> last_arguments;
  platform::PageToDraw last_page;
  std::atomic<bool> ended_by_force{false};
};

class FakeWindowPictures final : public platform::WindowPictures {
 public:
  std::expected<platform::WindowCapture, base::Refusal> capture(std::uint32_t pid) const override;
  std::map<std::uint32_t, std::expected<platform::WindowCapture, base::Refusal>> windows;
};

}  // namespace dovrik::testing
