#pragma once
#include <string>

#include "platform/automation.h"
#include "platform/host/atspi_session.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {

// The accessibility bus of the display `display`, through the module loaded at the first session.
class ModuleAutomation final : public Automation {
 public:
  explicit ModuleAutomation(std::string display) : display_(std::move(display)) {}
  std::unique_ptr<AutomationSession> session() const override;

 private:
  std::string display_;
  ModuleOnFirstUse<AutomationModuleEntry> module_{kAutomationModuleFile, kAutomationModuleEntry,
                                                  "the controls module", "other apps' controls are not read"};
};

}  // namespace dovrik::platform::host
