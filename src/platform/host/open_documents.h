#pragma once
#include "platform/open_documents.h"

namespace dovrik::platform::host {

// The office suite of this machine marks each document it holds open with a lock file ".~lock.NAME#"
// beside it; the walk follows no link and stops at a bounded depth and count.
class LockFileOpenDocuments final : public OpenDocuments {
 public:
  std::vector<std::filesystem::path> open_document_paths(const std::filesystem::path& root) const override;
};

}  // namespace dovrik::platform::host
