#include "computer/frame/frame_thread.h"

namespace dovrik::computer::frame {

void close_frame_overlays() {}

}  // namespace dovrik::computer::frame
