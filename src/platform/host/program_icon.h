#pragma once
#include "platform/program_icon.h"

namespace dovrik::platform::host {

// The program file carries no icon resources here.
class HostProgramIcon : public ProgramIcon {
 public:
  IconSize system_icon_size() const override { return {32, 32}; }
  std::expected<RgbaImage, std::string> load(int group, int width, int height) const override;
};

}  // namespace dovrik::platform::host
