#pragma once
// Filling another app's open-file dialog: its file name field takes the path, its Open button is pressed, and
// the dialog is watched until it goes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/automation.h"

namespace dovrik::computer::apps {

// Nothing on success, else what went wrong as the caller's sentence goes on: "its file dialog did not open",
// "... had no File name box", "... had no Open button", "... did not take the file". Blocks up to about twice
// `timeout`; looks at least once.
std::optional<std::string> fill_file_dialog(platform::AutomationSession& session, base::Clock& clock,
                                            std::uint32_t pid, std::string_view path,
                                            std::chrono::milliseconds timeout);

}  // namespace dovrik::computer::apps
