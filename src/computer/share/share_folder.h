#pragma once
// The share folder beside computer.json: `in` (the hand-offs), `out` (their reports), workspaces.json and the
// flag of the laid Send To entry. Registered as managed state once it has been made, and never changed.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace dovrik::computer::share {

// How long workspaces.json counts as the member's current list after it was written or found unchanged.
inline constexpr std::chrono::seconds kWorkspacesCurrent{600};

class ShareFolder {
 public:
  ShareFolder(std::filesystem::path folder, base::Clock& clock) : path(std::move(folder)), clock_(clock) {}
  ShareFolder(const ShareFolder&) = delete;
  ShareFolder& operator=(const ShareFolder&) = delete;

  const std::filesystem::path path;

  std::filesystem::path in() const { return path / "in"; }
  std::filesystem::path out() const { return path / "out"; }
  std::filesystem::path workspaces_file() const { return path / "workspaces.json"; }

  // workspaces.json was written, or found to hold the list already, now.
  void confirm_workspaces();
  // workspaces.json is there and was confirmed at most 600 s ago by either of its writers.
  bool workspaces_current() const;

 private:
  base::Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<base::Clock::TimePoint> confirmed_;  // guarded by mutex_
};

}  // namespace dovrik::computer::share
