#pragma once
// The apps running on this computer: one per program that shows a window, topmost first.
#include <cstdint>
#include <string>
#include <vector>

namespace dovrik::platform {

inline constexpr const char* kDeveloperToolsCategory = "public.app-category.developer-tools";

struct RunningApp {
  std::string name{};                // the display name every sentence quotes
  std::string process_name{};        // the program file's stem
  std::vector<std::string> names{};  // the distinct names, display name first
  std::string category{};            // kDeveloperToolsCategory for an app that runs code, else empty
  std::uint32_t pid = 0;
  bool front = false;  // owns the foreground window
  bool operator==(const RunningApp&) const = default;
};

class RunningApps {
 public:
  virtual ~RunningApps() = default;
  // In the order of the apps' first windows, topmost first; empty without a display.
  virtual std::vector<RunningApp> list() const = 0;
};

}  // namespace dovrik::platform
