#pragma once
// Starting programs for the member, and putting a running one in front of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::platform {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Opens the item in `program`, or without one the way this computer opens its kind (a folder in the file
  // manager). Nothing waits for the program. Fails with the system's words.
  virtual std::expected<void, base::Refusal> open_in_app(const std::filesystem::path& item,
                                                         const std::optional<std::filesystem::path>& program) = 0;
  virtual std::expected<void, base::Refusal> start_program(const std::filesystem::path& program) = 0;
  virtual std::expected<void, base::Refusal> start_with_argument(const std::filesystem::path& program,
                                                                 std::string_view argument) = 0;
  // False where this computer cannot put a window in front.
  virtual bool bring_forward(std::uint32_t pid) = 0;
};

}  // namespace dovrik::platform
