#pragma once
// A tray that records what it was asked to show; it has a place for the icon unless a test says not.
#include <mutex>
#include <vector>

#include "shell/tray.h"

namespace dovrik::testing {

class FakeTray final : public shell::Tray {
 public:
  bool show_icon() override {
    std::lock_guard lock(mutex_);
    icon_shown_ = has_place_;
    return has_place_;
  }
  void show_attention(const shell::Attention& attention) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(attention);
  }
  void without_place() {
    std::lock_guard lock(mutex_);
    has_place_ = false;
  }
  bool icon_shown() const {
    std::lock_guard lock(mutex_);
    return icon_shown_;
  }
  std::vector<shell::Attention> attention_shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  bool has_place_ = true;
  bool icon_shown_ = false;
  std::vector<shell::Attention> shown_;
};

}  // namespace dovrik::testing
