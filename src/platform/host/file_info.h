#pragma once
#include "platform/file_info.h"
#include "platform/listing_types.h"

namespace dovrik::platform::host {

// lstat/stat and realpath; a name beginning with a dot is this machine's hidden mark.
class HostFileInformation final : public FileInformation, public HiddenMarkInName {
 public:
  std::optional<FileInfo> info(const std::filesystem::path& path, bool follow_links) const override;
  std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) const override;
};

}  // namespace dovrik::platform::host
