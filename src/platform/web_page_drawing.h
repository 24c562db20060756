#pragma once
// A browser of this computer started without a window to save a picture of a page.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::platform {

// A started browser; ended when this goes.
class BrowserRun {
 public:
  virtual ~BrowserRun() = default;
  // Whether it has ended; none when that cannot be asked.
  virtual std::optional<bool> ended() = 0;
  // Ends it at once and waits for it.
  virtual void end() = 0;
};

class WebPageDrawing {
 public:
  virtual ~WebPageDrawing() = default;
  // The browser's name for sentences ("Chromium"), or none when there is none here.
  virtual std::optional<std::string> browser() const = 0;
  // Starts it with these arguments, its output discarded. Fails with the system's text.
  virtual std::expected<std::unique_ptr<BrowserRun>, std::string> start(const std::vector<std::string>& arguments) = 0;
};

}  // namespace dovrik::platform
