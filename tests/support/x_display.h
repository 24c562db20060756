#pragma once
// A private X display (Xvfb of its own, ended by its process id) and plain windows on it that a test owns.
#include <cstdint>
#include <optional>
#include <string>

#include "support/reporting_daemon.h"

namespace dovrik::testing {

class XDisplay {
 public:
  XDisplay();
  // A client of a display that runs already, for windows of the test's own on it.
  explicit XDisplay(const std::string& running);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N", or empty when Xvfb could not be started.
  const std::string& name() const { return name_; }

  // Maps a window of one colour (0xRRGGBB) that names `pid` as its owner and `title`, listed in the root's
  // client list as a window manager would; gives its id, 0 on failure.
  std::uint32_t open_window(std::uint32_t pid, const std::string& title, std::uint16_t width, std::uint16_t height,
                            std::uint32_t colour);
  // Gives the window the keyboard focus, as the member's click on it would.
  void focus(std::uint32_t window);

 private:
  void connect();

  std::optional<ReportingDaemon> xvfb_;
  std::string name_;
  void* connection_ = nullptr;  // the test's own client, holding its windows open
};

}  // namespace dovrik::testing
