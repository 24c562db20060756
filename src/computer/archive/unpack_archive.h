#pragma once
// Unpacking chosen entries of an archive into a new folder, or one entry into a new file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/archive/zip_archive.h"
#include "platform/file_details.h"

namespace dovrik::computer::files {
class SiblingRecords;
}

namespace dovrik::computer::archive {

struct UnpackCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct UnpackLimits {
  std::uint64_t entries = 10'000;
  std::uint64_t bytes = 2'147'483'648;
};

// Where the unpacked entries go: the entry `name` of `holder`, made by the unpacking itself (a folder, or the one
// file when `single`), and how the member sees it.
struct UnpackDestination {
  platform::OpenFolder& holder;
  std::string name;
  std::string shown;
  bool made = false;  // set once the destination took its name from the unpacking, which is then its own to remove
};

// Writes `entries` (each name less `prefix`) under the destination, every file created new, never over anything
// and never through a link, each given `mark` (through `details`, when there are any). The limits are tested on the
// stated sizes before anything is written, and again on the bytes really written. A folder is made whole in its
// hidden sibling (recorded in `records` while it exists) and takes its name once all it holds is on the disk; a
// single file likewise in its own sibling. A hidden folder not put in place goes with all it holds; what took the
// destination's name stays on a failure (`made`): its caller removes it.
std::expected<UnpackCount, Refusal> unpack_archive(platform::FileDetails* details, const ZipArchive& archive,
                                                   const std::vector<ArchiveEntry>& entries,
                                                   std::string_view prefix, bool single,
                                                   UnpackDestination& destination,
                                                   const std::optional<platform::OriginMark>& mark,
                                                   files::SiblingRecords* records,
                                                   const UnpackLimits& limits = {});

}  // namespace dovrik::computer::archive
