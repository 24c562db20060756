/*
 * Fills the Services that acts work with, in two stages. The first overload needs only the
 * Computer and its platform; the second starts from that result and adds the app, the coding, the
 * installs and callbacks into Finder and the works. Many entries are closures that look things up
 * when called, so they hold shared or weak pointers to what they ask.
 */
#include "startup/services.h"

#include "computer/apps/automation_jobs.h"
#include "computer/apps/controls.h"
#include "computer/finder/finder.h"
#include "computer/finder/workspace_files.h"
#include "computer/files_for_good/trashed_records.h"
#include "computer/frame/frame_registry.h"
#include "computer/frame/paused_gate.h"
#include "computer/hands/hand_runner.h"
#include "computer/set_up/figma_plugin.h"
#include "computer/set_up/office_add_in.h"
#include "computer/signoffs/accept_signoff.h"
#include "startup/act_table.h"

namespace dovrik::startup {

using computer::Services;

std::shared_ptr<computer::Computer> open_computer(const platform::Platform& platform, base::Clock& clock) {
  return computer::open_computer(platform, clock, {computer::files_for_good::fold_trashed_records});
}

Services make_services(const computer::Computer& computer) {
  using namespace computer;
  Services services;
  services.acts = &act_table();
  // The paused gate and the open hand get this same registry; a second one would not see the
  // frames held in the first.
  services.frame_registry = std::make_shared<frame::FrameRegistry>(computer.clock());
  services.paused_gate = [registry = services.frame_registry](const road::Act& act, const platform::RunningApp& app) {
    return frame::hold_for_act(*registry, act, app);
  };
  services.automation_jobs =
      std::make_shared<apps::AutomationJobs>(computer.platform().automation, computer.clock());
  services.password_fields = std::make_shared<apps::PasswordFields>();
  // Made after the registry and the automation jobs because it takes both.
  services.open_hand = hands::make_open_hand(services.frame_registry, services.automation_jobs);
  const std::filesystem::path& settings = computer.settings_file();
  // The file lies beside the settings: /data/computer.json gives /data/used-signoffs.json. With no
  // settings file the path stays empty; joining the name to an empty parent would give a relative
  // path in the working folder.
  services.used_signoffs = std::make_shared<signoffs::UsedSignoffIds>(
      settings.empty() ? std::filesystem::path() : settings.parent_path() / "used-signoffs.json",
      computer.platform().writes);
  const platform::Platform& platform = computer.platform();
  services.office_hosts_laid = [registry = platform.registry] { return plugins::office_hosts_laid(registry.get()); };
  // Without both folders and writes the callback stays unset, so a caller must test it first. The
  // settings path is worked out once here, and the one watch is shared by all calls and by copies
  // of the callback.
  if (platform.folders && platform.writes)
    services.figma_plugin_listed = [writes = platform.writes,
                                    settings = plugins::figma_settings_path(*platform.folders),
                                    watch = std::make_shared<plugins::FigmaListingWatch>()] {
      return watch->listed(*writes, settings);
    };
  return services;
}

Services make_services(const shell::App& app, const std::shared_ptr<computer::Computer>& computer,
                       const std::shared_ptr<computer::works::Works>& works,
                       const std::shared_ptr<computer::code::Coding>& coding,
                       const std::shared_ptr<computer::programs::ProgramInstalls>& installs) {
  using namespace computer;
  Services services = make_services(*computer);
  services.app = app.core();
  services.coding = coding;
  services.program_installs = installs;
  services.open_documents_in_places = [computer] { return finder::open_documents_in_places(*computer); };
  // Looked up once, at this call: a FinderState managed later would not be seen. start_computer
  // therefore runs finder_start before it makes the services.
  const std::weak_ptr<finder::FinderState> finder_state = app.state<finder::FinderState>();
  services.wake_place = [finder_state](const std::string& id) {
    // With Finder's state gone there is no place to wake, and the call does nothing.
    if (auto finder = finder_state.lock()) finder::poke_place(finder->places.get(), id);
  };
  // The runtime is held by reference, so it must outlive the services; the computer is shared and
  // kept alive by the closure.
  services.locate_workspace_file = [finder_state, &runtime = app.runtime(), computer](
                                       const std::string& workspace, const std::string& entry, bool in_folder,
                                       std::stop_token stop) -> std::expected<std::filesystem::path, base::Refusal> {
    auto finder = finder_state.lock();
    if (!finder) return std::unexpected(base::Refusal("the workspace is not in Finder on this computer."));
    return finder::locate_workspace_file(runtime, *computer, *finder, workspace, entry, in_folder, std::move(stop));
  };
  // The weak pointer means this closure alone does not keep the coding alive; once it is gone the
  // answer is an empty list. The works below are asked the same way.
  services.ended_coding_sessions = [weak = std::weak_ptr(coding)] {
    auto c = weak.lock();
    return c ? c->ended_coding_sessions() : std::vector<std::string>();
  };
  services.recently_done_works = [weak = std::weak_ptr(works)] {
    auto w = weak.lock();
    return w ? w->recently_done_works() : std::vector<std::string>();
  };
  return services;
}

}  // namespace dovrik::startup
