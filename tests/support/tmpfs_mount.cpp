/*
 * Mounts a tmpfs of 8 MiB over a folder and, where that worked, detaches it at the end even if
 * files are open.
 */
#include "support/tmpfs_mount.h"

#include <sys/mount.h>

namespace dovrik::testing {

TmpfsMount::TmpfsMount(std::filesystem::path at) : at_(std::move(at)) {
  std::error_code error;
  std::filesystem::create_directories(at_, error);
  mounted_ = !error && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") == 0;
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace dovrik::testing
