#include "platform/host/watched_child.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/host/programs.h"

namespace dovrik::platform::host {

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty() || !folder.starts_with('/')) continue;  // never the working folder
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<WatchedChild>, std::string> WatchedChild::start(const ProgramRun& run) {
  auto child = SpawnPrograms().start(run);
  if (!child) return std::unexpected(child.error());
  return std::unique_ptr<WatchedChild>(new WatchedChild(std::move(*child)));
}

WatchedChild::WatchedChild(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {
  waiter_ = std::thread([this] {
    child_->wait_end();
    ended_.store(true);
  });
}

void WatchedChild::end() {
  if (!ended_.load()) child_->end_group(true);
  if (waiter_.joinable()) waiter_.join();
  child_->reap();
}

WatchedChild::~WatchedChild() { end(); }

}  // namespace dovrik::platform::host
