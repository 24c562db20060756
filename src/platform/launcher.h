#pragma once
// Opening a maker's installer and starting a program's own uninstaller in front of the member. Nothing
// waits for either; every choice in them stays the member's.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The system's own way of opening an installer file; its error text when it could not be opened.
  virtual std::expected<void, base::Refusal> open_installer(const std::filesystem::path& installer) = 0;
  // Starts the program of `command` (its first piece) with the other pieces as its arguments, each one
  // argument; the system's error text when it would not start.
  virtual std::expected<void, base::Refusal> start_uninstaller(const std::vector<std::string>& command) = 0;
};

}  // namespace dovrik::platform
