#pragma once
// Other apps' controls and windows as a test lays them out: a tree of controls per process, and the windows.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app_windows.h"
#include "platform/automation.h"

namespace dovrik::testing {

struct FakeControl {
  platform::ControlKind kind = platform::ControlKind::other;
  std::string name;
  std::optional<std::string> text;
  std::optional<bool> toggled;
  bool password = false;
  bool enabled = true;
  bool expandable = false;
  bool takes_press = true;
  // A hidden control is left out of its parent's children until something shows it.
  bool shown = true;
  std::vector<FakeControl> children;
  int presses = 0;
  // Runs after a press, outside the tree's lock.
  std::function<void()> on_press;
  // Runs after keys were typed into this window, outside the tree's lock.
  std::function<void()> on_keys;
};

FakeControl fake_control(platform::ControlKind kind, std::string name, std::vector<FakeControl> children = {});
// A control that opens its submenu or list of items when expanded.
FakeControl expandable_control(platform::ControlKind kind, std::string name);

class FakeAutomation final : public platform::Automation {
 public:
  // The top-level elements of the process: its windows.
  std::map<std::uint32_t, std::vector<FakeControl>> apps;
  bool reachable = true;
  // Runs at the start of every session, on the job's thread: a test blocks or breaks a job here.
  std::function<void()> on_session;
  mutable std::atomic<int> sessions{0};
  // Sessions not yet ended: a job at work, or one resting in a wait.
  mutable std::atomic<int> live{0};
  // Every press, expand, text set and shortcut, in order: "press Insert", "expand My Add-ins", "set File name",
  // "keys ctrl+l".
  mutable std::vector<std::string> actions;
  // Every call a session made to the tree, for the readers' economy.
  mutable std::atomic<int> calls{0};
  // The elements (windows and children) sessions asked for, under `mutex`: on the bus each is a question of
  // its own, asked once a session.
  mutable std::set<const FakeControl*> asked_for;
  mutable std::mutex mutex;

  std::unique_ptr<platform::AutomationSession> session() const override;
};

class FakeAppWindows final : public platform::AppWindows {
 public:
  std::vector<platform::TopWindow> windows;
  std::uint64_t front = 0;
  // Processes whose windows go when asked to close.
  std::vector<std::uint32_t> closing;
  std::vector<std::uint32_t> asked_to_close;
  bool forward_agreed = true;

  std::vector<platform::TopWindow> top_windows() const override { return windows; }
  std::uint64_t foreground_window() const override { return front; }
  bool bring_forward(std::uint32_t pid) override;
  bool close_windows(std::uint32_t pid) override;
  bool windows_gone(std::uint32_t pid) const override;
};

}  // namespace dovrik::testing
