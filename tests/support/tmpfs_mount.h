#pragma once
// A small tmpfs mounted for one test, so that a file lies on another file system than the home folder.
#include <filesystem>

namespace dovrik::testing {

class TmpfsMount {
 public:
  // Makes the folder and mounts there; `mounted()` is false where the test may not mount.
  explicit TmpfsMount(std::filesystem::path at);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return at_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace dovrik::testing
