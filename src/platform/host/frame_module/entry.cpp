// The module's entry; it is linked with the pill's drawing and cairo, apart from the program.
#include "platform/host/pill_picture.h"

extern "C" __attribute__((visibility("default"))) bool dovrik_draw_pill(
    const std::string& text, bool paused, double scale, dovrik::platform::host::FramePicture& out) {
  return dovrik::platform::host::draw_pill(text, paused, scale, out);
}
