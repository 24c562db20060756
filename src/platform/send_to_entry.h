#pragma once
// The entry of the file manager's "send to" menu that hands the chosen files to the program.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/refusal.h"

namespace dovrik::platform {

class SendToEntry {
 public:
  virtual ~SendToEntry() = default;
  // The folder the entry goes into; none when this desktop has no such folder, and then nothing is laid.
  virtual std::optional<std::filesystem::path> entry_folder() const = 0;
  // Saves, into `folder`, the entry that starts `program` with "--share" followed by the chosen files; one laid
  // before is replaced. The entry is there whole or not at all. Fails with the system's text.
  virtual std::expected<void, base::Refusal> lay_entry(const std::filesystem::path& program,
                                                       const std::filesystem::path& folder) = 0;
};

}  // namespace dovrik::platform
