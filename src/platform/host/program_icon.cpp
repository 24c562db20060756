#include "platform/host/program_icon.h"

namespace dovrik::platform::host {

std::expected<RgbaImage, std::string> HostProgramIcon::load(int, int, int) const {
  return std::unexpected("the program file carries no icons on this computer");
}

}  // namespace dovrik::platform::host
