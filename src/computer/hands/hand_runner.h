#pragma once
// dovrik's hand started in a document that ComputerOpen just opened: wait until the app shows it and the hand can
// be reached, wait while the member types, bring the app forward where it must be in front, press the hand open
// through the jobs of the Office or the Figma hand, and give the member's own app the front again.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "computer/hands/office_hand.h"
#include "computer/open_hand.h"

namespace dovrik::computer::apps {
class AutomationJobs;
}
namespace dovrik::computer::frame {
class FrameRegistry;
}

namespace dovrik::computer::hands {

// What the runner reaches. Without jobs no control is reached, so no look or press answers.
struct HandRoom {
  const Computer& computer;
  frame::FrameRegistry& frames;
  apps::AutomationJobs* jobs;
  std::stop_token stop;
};

// The process of the app whose window is in front, as the window manager tells it.
std::optional<std::uint32_t> find_figma_window(const HandRoom& room);

// None when the hand is open, pressed now or open already; else the one sentence that says why nothing (or what)
// was pressed and how the member opens the hand themselves. `member_app` is the app that was in front before the
// open; with `leave_in_front` the opened app keeps the front.
PressFailure run_figma_hand(const HandRoom& room, const HandTarget& target, std::optional<std::uint32_t> member_app,
                            bool leave_in_front);
// For a file opened without the hand: gives the member's app the front back if the opened app jumped over it.
void check_figma_file_window(const HandRoom& room, const HandTarget& target, std::optional<std::uint32_t> member_app,
                             bool leave_in_front);

// The open act's hand, pressing through `jobs` with the frame told of every switch of the front window.
std::shared_ptr<OpenHand> make_open_hand(std::shared_ptr<frame::FrameRegistry> frames,
                                         std::shared_ptr<apps::AutomationJobs> jobs);

}  // namespace dovrik::computer::hands
