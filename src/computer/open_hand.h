#pragma once
// dovrik's hand in a document that ComputerOpen just opened, as the open act asks for it. The hands family answers
// (hands/hand_runner.h); the open act reaches it through the services, since the hands reach the app acts' jobs.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace dovrik::computer {

class Computer;

struct OfficeTarget {
  std::string path;
  std::string app;       // "Word", "Excel" or "PowerPoint"
  std::string app_name;  // the running app's name, such as "Microsoft Word"
};
struct FigmaTarget {
  std::optional<std::string> file;  // as Figma's window title shows it
};
using HandTarget = std::variant<OfficeTarget, FigmaTarget>;

class OpenHand {
 public:
  virtual ~OpenHand() = default;
  // The process of the app whose window is in front: the member's app, noted before the open.
  virtual std::optional<std::uint32_t> app_in_front(const Computer& computer) const = 0;
  // None when the hand is open, pressed now or open already; else the one sentence that says why nothing (or what)
  // was pressed and how the member opens the hand themselves. With `leave_in_front` the opened app keeps the front.
  virtual std::optional<std::string> run(const Computer& computer, const HandTarget& target,
                                         std::optional<std::uint32_t> member_app, bool leave_in_front,
                                         std::stop_token stop) const = 0;
  // For a file opened without the hand: gives the member's app the front back if the opened app jumped over it.
  virtual void check_window(const Computer& computer, const HandTarget& target,
                            std::optional<std::uint32_t> member_app, bool leave_in_front,
                            std::stop_token stop) const = 0;
};

}  // namespace dovrik::computer
