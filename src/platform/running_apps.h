#pragma once
// The apps running on this computer, one per app process.
#include <cstdint>
#include <string>
#include <vector>

namespace dovrik::platform {

inline constexpr const char* kDeveloperToolsCategory = "public.app-category.developer-tools";

struct RunningApp {
  std::string name{};                // the display name every sentence quotes
  std::string bundle{};              // a second identifying text; empty where the system has none
  std::vector<std::string> names{};  // further names the app goes by
  std::string category{};            // kDeveloperToolsCategory for an app that runs code, else empty
  std::uint32_t pid = 0;
  bool foreground = false;  // owns the foreground window
  bool operator==(const RunningApp&) const = default;
};

class RunningApps {
 public:
  virtual ~RunningApps() = default;
  // In process order; may be empty.
  virtual std::vector<RunningApp> list() const = 0;
};

}  // namespace dovrik::platform
