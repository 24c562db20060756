#pragma once
// Office apps whose open documents a test sets: what a save or a close finds, and each call.
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/office_apps.h"

namespace dovrik::testing {

class FakeOfficeApps final : public platform::OfficeApps {
 public:
  struct Call {
    std::string what;  // "save", "test" or "close"
    std::string app;
    std::filesystem::path path;
  };

  platform::OpenDocState save_finds = platform::OpenDocState::no;
  // What each close or test close finds, in turn; the last stays.
  mutable std::deque<platform::OpenDocState> close_finds{platform::OpenDocState::no};
  std::string refuses_with;  // when not empty, every call fails with it
  std::vector<std::string> driven;                  // the apps it drives; none, as on a machine without automation
  std::vector<std::filesystem::path> open_paths;    // what the apps say they hold open

  std::vector<std::filesystem::path> open_document_paths() const override { return open_paths; }
  bool drives(std::string_view app) const override {
    return std::find(driven.begin(), driven.end(), app) != driven.end();
  }
  std::expected<platform::OpenDocState, base::Refusal> save_open_document(
      std::string_view app, const std::filesystem::path& path) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"save", std::string(app), path});
    if (!refuses_with.empty()) return std::unexpected(base::Refusal(refuses_with));
    return save_finds;
  }
  std::expected<platform::OpenDocState, base::Refusal> close_open_document(std::string_view app,
                                                                           const std::filesystem::path& path,
                                                                           bool close) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back({close ? "close" : "test", std::string(app), path});
    if (!refuses_with.empty()) return std::unexpected(base::Refusal(refuses_with));
    platform::OpenDocState found = close_finds.front();
    if (close_finds.size() > 1) close_finds.pop_front();
    return found;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& call : calls_) out.push_back(call.what + " " + call.app);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace dovrik::testing
