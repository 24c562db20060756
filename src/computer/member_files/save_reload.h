#pragma once
// ComputerSave and ComputerReload: a document the member has open in its office app, saved by the app's own Save,
// or closed and opened again to show its new version.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "computer/road/refusal.h"

namespace dovrik::platform {
class FileWrites;
}
namespace dovrik::computer {
class Computer;
}
namespace dovrik::computer::frame {
class FrameRegistry;
}

namespace dovrik::computer::member_files {

inline constexpr std::chrono::milliseconds kReloadLookAgain{400};
inline constexpr std::chrono::seconds kReloadWait{20};

// Wakes a workspace's place so that it fetches from the server now.
using WakePlace = std::function<void(const std::string& workspace)>;

std::expected<base::Json, road::Refusal> save_document(Computer& computer, const std::vector<std::string>& folders,
                                                       std::string_view text);

struct ReloadRequest {
  std::string path, bytes, workspace;
};
std::expected<base::Json, road::Refusal> reload_file(Computer& computer, frame::FrameRegistry& frames,
                                                     base::Clock& clock, const std::vector<std::string>& folders,
                                                     const ReloadRequest& request, const WakePlace& wake);

// Whether the file shows the digest `expected` (at once when none is expected), waiting up to 20 s after waking
// the workspace's place.
bool reload_sha256(platform::FileWrites& writes, base::Clock& clock, const std::filesystem::path& path,
                   std::string_view expected, std::string_view workspace, const WakePlace& wake);

}  // namespace dovrik::computer::member_files
