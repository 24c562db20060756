#pragma once
// A program icon whose system size and load answer the test sets; records the size asked for.
#include "base/refusal.h"
#include "platform/program_icon.h"

namespace dovrik::testing {

class FakeProgramIcon final : public platform::ProgramIcon {
 public:
  platform::IconSize size{32, 32};
  std::expected<platform::RgbaImage, base::Refusal> answer = std::unexpected(base::Refusal("no icon"));
  mutable int asked_group = 0, asked_width = 0, asked_height = 0;

  platform::IconSize system_icon_size() const override { return size; }
  std::expected<platform::RgbaImage, base::Refusal> load(int group, int width, int height) const override {
    asked_group = group;
    asked_width = width;
    asked_height = height;
    return answer;
  }
};

}  // namespace dovrik::testing
