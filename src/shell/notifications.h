#pragma once
// The desktop's notifications of the program.
#include <functional>
#include <map>
#include <string>

namespace dovrik::shell {

// A click on a notification: its tag and the page parameters it opens.
using NotificationClick = std::function<void(const std::string& tag, const std::map<std::string, std::string>& open)>;

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Where clicks on the program's notifications go from now on; `click` runs on any thread.
  virtual void on_click(NotificationClick click) = 0;
};

}  // namespace dovrik::shell
