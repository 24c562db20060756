#pragma once
// The desktop's notifications of the program.
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "base/refusal.h"

namespace dovrik::shell {

// A click on a notification: its tag and the page parameters it opens.
using NotificationClick = std::function<void(const std::string& tag, const std::map<std::string, std::string>& open)>;

// One notification, its title and body plain text.
struct Notification {
  std::string title;
  std::string body;
  std::string tag;
  std::map<std::string, std::string> open;
  bool silent = false;
};

enum class NotificationsAllowed { yes, no, unavailable };

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Where clicks on the program's notifications go from now on; `click` runs on any thread.
  virtual void on_click(NotificationClick click) = 0;
  // Shows it in place of the program's notification of the same tag; the error says why nothing was shown.
  virtual std::expected<void, base::Refusal> show(const Notification& notification) = 0;
  // Takes back the program's notification of `tag`, when one is shown; quietly nothing otherwise.
  virtual void withdraw(const std::string& tag) = 0;
  virtual NotificationsAllowed allowed() = 0;
};

}  // namespace dovrik::shell
