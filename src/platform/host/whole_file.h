#pragma once
// A small file of the program's own replaced whole, as a power cut may come at any moment.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace dovrik::platform::host {

// Writes `text` to a new hidden file beside `file`, puts it on the disk, renames it over `file` and puts the
// folder's entry on the disk too, through the one whole-file writer; only this user may read it. On a failure the
// old file stays as it was and the new one is gone.
std::error_code replace_file_whole(const std::filesystem::path& file, std::string_view text);

}  // namespace dovrik::platform::host
