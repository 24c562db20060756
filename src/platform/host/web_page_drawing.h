#pragma once
#include "base/refusal.h"
#include "platform/host/sandbox.h"
#include "platform/web_page_drawing.h"

namespace dovrik::platform::host {

// This machine's Chromium, found on PATH as chromium or chromium-browser, in the sandbox and driven through its
// DevTools pipe: the page is served at its own address and every other request fails.
class ChromiumPageDrawing final : public WebPageDrawing {
 public:
  explicit ChromiumPageDrawing(Confinement confinement = Confinement::sandbox) : confinement_(confinement) {}
  std::optional<std::string> browser() const override;
  std::expected<std::unique_ptr<BrowserRun>, base::Refusal> start(const std::vector<std::string>& arguments,
                                                                  const PageToDraw& page) override;

 private:
  Confinement confinement_;
};

}  // namespace dovrik::platform::host
