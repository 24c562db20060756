#pragma once
// Other apps' controls through AT-SPI 2 (libatspi), in a module of its own: the program loads libatspi at the
// first look at an app's controls, not at every start.
#include <memory>

#include "platform/automation.h"

namespace dovrik::platform::host {

// A session on the accessibility bus for the calling thread; none when the bus cannot be reached.
std::unique_ptr<AutomationSession> atspi_session();

inline constexpr const char* kAutomationModuleEntry = "dovrik_automation_session";
inline constexpr const char* kAutomationModuleFile = "dovrik-automation.so";
// Gives the session (the caller owns it), or null.
using AutomationModuleEntry = AutomationSession* (*)();

}  // namespace dovrik::platform::host
