#pragma once
// PATH folders where a drawing program is found but its sandbox cannot start, for the tests of the refusals.
#include <filesystem>
#include <string>
#include <vector>

namespace dovrik::testing {

struct NoSandbox {
  std::filesystem::path folder;
  std::string why;  // what the drawing says in place of a picture
};

// In `in`: a folder with `program` alone, and one whose bwrap answers as it does where user namespaces are off.
std::vector<NoSandbox> no_sandbox_paths(const std::filesystem::path& in, const std::filesystem::path& program);

// PATH is `folder` alone while this lives.
class PathFor {
 public:
  explicit PathFor(const std::filesystem::path& folder);
  ~PathFor();
  PathFor(const PathFor&) = delete;
  PathFor& operator=(const PathFor&) = delete;

 private:
  std::string before_;
};

}  // namespace dovrik::testing
