#pragma once
// A browser of this computer started without a window to save a picture of a page.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

// One page to draw. The browser is handed its bytes at an address of their own, answers nothing else, and sees
// no folder of this computer but its profile, so that the page reaches no other file and no network.
struct PageToDraw {
  std::filesystem::path file;     // the page's bytes
  std::string type;               // their media type
  std::string address;            // the one address answered
  std::filesystem::path profile;  // the browser's throw-away profile
  std::filesystem::path picture;  // where the PNG of its window is written, whole, before it ends
};

// A started browser; ended when this goes.
class BrowserRun {
 public:
  virtual ~BrowserRun() = default;
  // Whether it has ended; none when that cannot be asked.
  virtual std::optional<bool> ended() = 0;
  // Once it has ended: why it drew no picture; none when it drew one.
  virtual std::optional<std::string> failure() = 0;
  // Ends it at once and waits for it.
  virtual void end() = 0;
};

class WebPageDrawing {
 public:
  virtual ~WebPageDrawing() = default;
  // The browser's name for sentences ("Chromium"), or none when there is none here.
  virtual std::optional<std::string> browser() const = 0;
  // Starts it with these arguments, its output discarded, to draw the page. Fails with the system's text.
  virtual std::expected<std::unique_ptr<BrowserRun>, base::Refusal> start(const std::vector<std::string>& arguments,
                                                                          const PageToDraw& page) = 0;
};

}  // namespace dovrik::platform
