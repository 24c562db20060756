/*
 * Binds the shared whole-file replacement to this machine's file writes, giving the new file mode
 * 0600.
 */
#include "platform/host/whole_file.h"

#include "platform/host/file_writes.h"
#include "platform/whole_file.h"

namespace dovrik::platform::host {

std::error_code replace_file_whole(const std::filesystem::path& file, std::string_view text) {
  HostFileWrites writes;
  return replace_whole(writes, file, text, 0600);
}

}  // namespace dovrik::platform::host
