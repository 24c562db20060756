#pragma once
// The slot for clicks on notifications, held by the app: filled once, never replaced.
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace dovrik::startup {

using ClickCallback = std::function<void(const std::string& tag, const std::map<std::string, std::string>& open)>;

class ClickSlot {
 public:
  // Keeps `callback` when the slot is still empty; a later callback is dropped without being called.
  void store(ClickCallback callback);
  // What the slot holds; empty when nothing was stored.
  ClickCallback callback() const;

 private:
  mutable std::mutex lock_;
  ClickCallback callback_;
};

}  // namespace dovrik::startup
