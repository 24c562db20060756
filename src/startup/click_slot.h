#pragma once
// The process-wide slot for clicks on notifications: filled once, never replaced.
#include <functional>
#include <map>
#include <string>

namespace dovrik::startup {

using ClickCallback = std::function<void(const std::string& tag, const std::map<std::string, std::string>& open)>;

// Keeps `callback` when the slot is still empty; a later callback is dropped without being called.
void store_click_callback(ClickCallback callback);
// What the slot holds; empty when nothing was stored.
ClickCallback click_callback();

}  // namespace dovrik::startup
