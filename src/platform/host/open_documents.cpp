/*
 * Walks a folder tree depth first with a stack of its own and lists the documents whose lock files
 * lie beside them. A folder that cannot be read is skipped, so the list may be partial.
 */
#include "platform/host/open_documents.h"

#include <system_error>
#include <utility>

namespace dovrik::platform::host {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxEntries = 20'000;
}  // namespace

std::vector<fs::path> LockFileOpenDocuments::open_document_paths(const fs::path& root) const {
  std::vector<fs::path> out;
  std::vector<std::pair<fs::path, std::size_t>> to_visit{{root, 0}};
  std::size_t seen = 0;
  std::error_code ec;
  while (!to_visit.empty() && seen < kMaxEntries) {
    auto [dir, depth] = std::move(to_visit.back());
    to_visit.pop_back();
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator() && seen < kMaxEntries; it.increment(ec)) {
      if (ec) break;
      ++seen;
      auto status = it->symlink_status(ec);
      if (ec) continue;
      std::string name = it->path().filename().string();
      if (fs::is_directory(status)) {
        if (depth + 1 < kMaxDepth) to_visit.emplace_back(it->path(), depth + 1);
      } else if (name.size() > 8 && name.starts_with(".~lock.") && name.ends_with('#')) {
        // ".~lock.a.odt#" has 13 characters, seven before the name and one after it, so substr(7,
        // 5) gives "a.odt"; a lock left without its document is not listed.
        fs::path document = dir / name.substr(7, name.size() - 8);
        if (fs::is_regular_file(fs::symlink_status(document, ec))) out.push_back(document);
      }
    }
  }
  return out;
}

}  // namespace dovrik::platform::host
