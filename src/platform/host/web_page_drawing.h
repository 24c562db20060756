#pragma once
#include "platform/web_page_drawing.h"

namespace dovrik::platform::host {

// This machine's Chromium, found on PATH as chromium or chromium-browser.
class ChromiumPageDrawing final : public WebPageDrawing {
 public:
  std::optional<std::string> browser() const override;
  std::expected<std::unique_ptr<BrowserRun>, std::string> start(const std::vector<std::string>& arguments) override;
};

}  // namespace dovrik::platform::host
