#include "platform/host/automation.h"

#include <pthread.h>

namespace dovrik::platform::host {

std::unique_ptr<AutomationSession> ModuleAutomation::session() const {
  // Without a display no app shows a control to read.
  if (display_.empty()) return nullptr;
  // The system keeps 15 characters of a thread's name.
  ::pthread_setname_np(::pthread_self(), "dovrik-ui-autom");
  const auto& entry = module_.get();
  if (!entry) return nullptr;
  return std::unique_ptr<AutomationSession>((*entry)());
}

}  // namespace dovrik::platform::host
