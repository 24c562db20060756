#pragma once
// The working frame: a line around an app's window and a pill with the agent's name and the member's Stop
// (and Continue while paused), drawn above that window on a thread of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::platform {

struct FrameToDraw {
  std::string nonce;
  std::uint32_t process = 0;  // the app whose main window the frame goes around
  std::string text;           // the pill's words
  bool paused = false;        // Continue beside Stop
  bool operator==(const FrameToDraw&) const = default;
};

class FrameOverlay {
 public:
  struct Hooks {
    // The frames to draw now, taken at the start of every paint.
    std::function<std::vector<FrameToDraw>()> frames;
    // The member released the mouse on Stop (true) or Continue of the frame of the nonce.
    std::function<void(const std::string& nonce, bool stop)> press;
    // The window in front now belongs to this process.
    std::function<void(std::uint32_t pid)> foreground;
    // Why a frame, or every frame, is not drawn; told again and again while it lasts.
    std::function<void(std::string_view why)> unframed;
  };

  virtual ~FrameOverlay() = default;
  // Starts the frame's thread, once for the life of the program; false when it could not start.
  virtual bool start(Hooks hooks) = 0;
  // Asks for a repaint; at most one request waits.
  virtual void wake() = 0;
  // Closes every frame for good: no frame is drawn after it.
  virtual void close_all() = 0;
  // Repaints so far, for the frame's bench and tests.
  virtual std::uint64_t paints() const = 0;
  // Pictures drawn so far (pills and lines).
  virtual std::uint64_t drawings() const = 0;
};

}  // namespace dovrik::platform
