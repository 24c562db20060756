#pragma once
#include <functional>

namespace dovrik::shell {

// Tells the loop that the system asks the program to quit.
class QuitSignals {
 public:
  virtual ~QuitSignals() = default;
  virtual void start(std::function<void()> quit) = 0;
  virtual void stop() = 0;
};

}  // namespace dovrik::shell
