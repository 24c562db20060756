#pragma once
// The program's desktop entry in $XDG_DATA_HOME/applications, which claims the links of its scheme, and its
// icon in the member's hicolor icon theme at the sizes desktops look for.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/program_entry.h"

namespace dovrik::platform::host {

inline constexpr std::string_view kProgramEntryName = "com.dovrik.desktop.desktop";
inline constexpr std::array<int, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The whole entry for `program`; none when its path cannot stand in an entry.
std::optional<std::string> program_entry_text(const std::filesystem::path& program);

class XdgProgramEntry final : public ProgramEntry {
 public:
  // `data_home`: $XDG_DATA_HOME.
  explicit XdgProgramEntry(std::filesystem::path data_home) : data_home_(std::move(data_home)) {}
  std::expected<void, base::Refusal> lay_when_missing(const std::filesystem::path& program) override;

 private:
  std::filesystem::path data_home_;
};

}  // namespace dovrik::platform::host
