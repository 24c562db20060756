#pragma once
// The file acts' roads through an archive: listing one of its folders, and copying out of it (unpacking an
// entry, a folder of it, or the whole archive).
#include <expected>
#include <string_view>
#include <vector>

#include "computer/archive/archive_paths.h"

namespace dovrik::computer::archive {

using road::Json;

// ComputerFiles inside an archive, or on the archive itself.
std::expected<Json, Refusal> list_archive_folder(const Computer& computer, const ArchivePath& path);

// ComputerCopy whose `from` lies in an archive (or is one) and whose `to` is no ZIP name.
std::expected<Json, Refusal> copy_out_of_archive(Computer& computer, const std::vector<std::string>& folders,
                                                 const ArchivePath& from, std::string_view to);

}  // namespace dovrik::computer::archive
