#pragma once
// The program's own entry among the desktop's applications: its name, its icon, and the links of its scheme
// (dovrik:...) that the desktop hands it.
#include <expected>
#include <filesystem>
#include <string>

#include "base/refusal.h"

namespace dovrik::platform {

class ProgramEntry {
 public:
  virtual ~ProgramEntry() = default;
  // Lays the entry that starts `program` with a link, and the program's icon in the member's icon theme, each
  // where it is missing; what is there is left alone. Fails with the system's text.
  virtual std::expected<void, base::Refusal> lay_when_missing(const std::filesystem::path& program) = 0;
};

}  // namespace dovrik::platform
