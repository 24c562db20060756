#include "computer/files/plain_file.h"

#include "base/try.h"
#include "computer/files/sibling_file.h"

namespace dovrik::computer::files {

std::expected<std::string, std::error_code> read_plain_file(platform::FileWrites& writes,
                                                            const std::filesystem::path& path, std::uint64_t limit) {
  // The program's own files may be links (a member's synced settings); where they lead is read.
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error);
  DOVRIK_TRY(folder, open_holder(writes, real));
  DOVRIK_TRY(file, (*folder)->open_file(real.filename()));
  return platform::read_whole(**file, limit);
}

}  // namespace dovrik::computer::files
