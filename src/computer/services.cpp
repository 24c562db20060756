/*
 * Builds the objects and functions that acts, commands and the poll share, from the computer's
 * clock, platform and settings path. The frame registry and the automation jobs come first because
 * the open hand is made from both; members not set here keep their defaults.
 */
#include "computer/services.h"

#include "computer/apps/automation_jobs.h"
#include "computer/apps/controls.h"
#include "computer/computer.h"
#include "computer/frame/frame_registry.h"
#include "computer/hands/hand_runner.h"
#include "computer/signoffs/accept_signoff.h"
#include "plugins/figma_plugin.h"
#include "plugins/office_add_in.h"

namespace dovrik::computer {

Services make_services(const Computer& computer) {
  Services services;
  services.frame_registry = std::make_shared<frame::FrameRegistry>(computer.clock());
  services.automation_jobs =
      std::make_shared<apps::AutomationJobs>(computer.platform().automation, computer.clock());
  services.password_fields = std::make_shared<apps::PasswordFields>();
  services.open_hand = hands::make_open_hand(services.frame_registry, services.automation_jobs);
  const std::filesystem::path& settings = computer.settings_file();
  // The path stays empty when there is no settings file; otherwise /d/computer.json gives
  // /d/used-signoffs.json.
  services.used_signoffs = std::make_shared<signoffs::UsedSignoffIds>(
      settings.empty() ? std::filesystem::path() : settings.parent_path() / "used-signoffs.json",
      computer.platform().writes);
  const platform::Platform& platform = computer.platform();
  // The capture copies the registry handle, so the function does not depend on `platform`
  // outliving this call.
  services.office_hosts_laid = [registry = platform.registry] { return plugins::office_hosts_laid(registry.get()); };
  // Without both folders and writes the function stays empty. The settings path is worked out once
  // here, but the file is read at each call.
  if (platform.folders && platform.writes)
    services.figma_plugin_listed = [writes = platform.writes,
                                    settings = plugins::figma_settings_path(*platform.folders)] {
      return plugins::figma_plugin_listed(*writes, settings);
    };
  return services;
}

}  // namespace dovrik::computer
