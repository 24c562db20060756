#pragma once
// The working frame's thread: it draws the registry's working sessions around their apps' windows and hands
// the member's Continue and Stop, and the foreground app, back to the registry.
#include "computer/frame/frame_registry.h"
#include "platform/frame_overlay.h"

namespace dovrik::computer::frame {

// The pill's words for a session.
std::string pill_text(const FrameView& view);

// Starts the overlay's thread on the registry, once; false when it could not start (no frame is then drawn).
bool start_frame_thread(FrameRegistry& registry, platform::FrameOverlay& overlay);

// Asks the frame thread to close every overlay for good; a failure is ignored.
void close_frame_overlays(platform::FrameOverlay* overlay);

}  // namespace dovrik::computer::frame
