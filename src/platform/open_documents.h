#pragma once
// The documents that apps hold open, as the apps themselves mark them.
#include <filesystem>
#include <vector>

namespace dovrik::platform {

class OpenDocuments {
 public:
  virtual ~OpenDocuments() = default;
  // Existing absolute paths of the documents held open below `root`; empty when nothing can be read.
  virtual std::vector<std::filesystem::path> open_document_paths(const std::filesystem::path& root) const = 0;
};

}  // namespace dovrik::platform
