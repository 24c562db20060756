/*
 * Joins the registry to the overlay in both directions. The overlay's hooks pull the sessions to
 * draw and push button presses, foreground changes and reasons for missing frames into the
 * registry, whose waker in turn wakes the overlay. Both are held by reference, so each must
 * outlive the other's use of it.
 */
#include "computer/frame/frame_thread.h"

#include <fmt/format.h>

namespace dovrik::computer::frame {

std::string pill_text(const FrameView& view) {
  return view.paused ? std::string("Paused — you're working here") : fmt::format("{} is working here", view.by);
}

bool start_frame_thread(FrameRegistry& registry, platform::FrameOverlay& overlay) {
  platform::FrameOverlay::Hooks hooks;
  hooks.frames = [&registry] {
    std::vector<platform::FrameToDraw> out;
    for (const FrameView& view : registry.frames_to_draw())
      out.push_back(platform::FrameToDraw{view.nonce, view.process, pill_text(view), view.paused});
    return out;
  };
  hooks.press = [&registry](const std::string& nonce, bool stop) { registry.press_frame_button(nonce, stop); };
  hooks.foreground = [&registry](std::uint32_t pid) { registry.note_foreground(pid); };
  hooks.unframed = [&registry](std::string_view why) { registry.tell_unframed(why); };
  if (!overlay.start(std::move(hooks))) return false;
  // Set only after a successful start, so the registry does not wake an overlay that is not
  // running.
  registry.set_frame_waker([&overlay] { overlay.wake(); });
  return true;
}

void close_frame_overlays(platform::FrameOverlay* overlay) {
  if (overlay != nullptr) overlay->close_all();
}

}  // namespace dovrik::computer::frame
