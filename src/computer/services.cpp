#include "computer/services.h"

#include "computer/apps/automation_jobs.h"
#include "computer/computer.h"
#include "computer/frame/frame_registry.h"
#include "computer/signoffs/accept_signoff.h"

namespace dovrik::computer {

Services make_services(const Computer& computer) {
  Services services;
  services.frame_registry = std::make_shared<frame::FrameRegistry>(computer.clock());
  services.automation_jobs =
      std::make_shared<apps::AutomationJobs>(computer.platform().automation, computer.clock());
  const std::filesystem::path& settings = computer.settings_file();
  services.used_signoffs = std::make_shared<signoffs::UsedSignoffIds>(
      settings.empty() ? std::filesystem::path() : settings.parent_path() / "used-signoffs.json",
      computer.platform().writes);
  return services;
}

}  // namespace dovrik::computer
