#pragma once
// The working frame's thread. It is never started on this computer yet.
namespace dovrik::computer::frame {

// Asks the frame thread to close every overlay when it runs; a failure is ignored.
void close_frame_overlays();

}  // namespace dovrik::computer::frame
