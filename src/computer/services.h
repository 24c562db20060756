#pragma once
// What the act road and the commands reach besides the member's state: the member's questions, the
// families' long-lived objects, and what the poll reports of the parts started beside the executor. Built
// once, by the start-up; an empty function or pointer answers "nothing" (no coding folders, no works, no laid
// hands, no open documents, no frame shown, no paused gate); the objects the start-up fills are there from the start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace dovrik::shell {
class AppCore;
}
namespace dovrik::computer::code {
class Coding;
}
namespace dovrik::computer::programs {
class ProgramInstalls;
}
namespace dovrik::computer::frame {
class FrameRegistry;
}
namespace dovrik::computer::signoffs {
class UsedSignoffIds;
}
namespace dovrik::computer::apps {
class AutomationJobs;
class PasswordFields;
}
namespace dovrik::computer::executor {
class ActTable;
}
namespace dovrik::computer::road {
struct Act;
}
namespace dovrik::platform {
struct RunningApp;
}

namespace dovrik::computer {

class Computer;
class OpenHand;

// A document that a running app holds open in a workspace folder.
struct OpenDocument {
  std::string app;  // the office app's name, such as "Microsoft Word"
  std::string path;
};

struct Services {
  // Every family's acts, by name; the start-up's, for the whole run.
  const executor::ActTable* acts = nullptr;
  // Holds an act aimed at a running app while the member keeps it paused: nothing to hold (no agent turn), a hold
  // kept for the whole act, or the refusal. The frame family's.
  std::function<std::expected<std::shared_ptr<void>, base::Refusal>(const road::Act& act,
                                                                    const platform::RunningApp& app)>
      paused_gate;
  // The agent turns working in apps and the member's pauses; shared by every act and command.
  std::shared_ptr<frame::FrameRegistry> frame_registry;
  // The sign-off ids already accepted; kept beside computer.json.
  std::shared_ptr<signoffs::UsedSignoffIds> used_signoffs;
  // The jobs that read and press other apps' controls, with the count of those that never answered.
  std::shared_ptr<apps::AutomationJobs> automation_jobs;
  // The fields of the member's app windows that have held a password, kept from the agent while they live.
  std::shared_ptr<apps::PasswordFields> password_fields;
  // dovrik's hand in a document that ComputerOpen opened.
  std::shared_ptr<OpenHand> open_hand;
  // Held around every read, change and write of trashed.json, so that acts at work together lose no pair.
  std::shared_ptr<std::mutex> trashed_records_lock = std::make_shared<std::mutex>();
  // The shell's handle, for the member's questions; gone once the application ends.
  std::weak_ptr<shell::AppCore> app;
  std::shared_ptr<code::Coding> coding;
  std::shared_ptr<programs::ProgramInstalls> program_installs;
  // Held while a relay question is looked into and on the screen.
  std::shared_ptr<std::mutex> relay_question_lock = std::make_shared<std::mutex>();
  // Held by whoever writes the laid Figma plugin's files: a set-up, or the refresh at start.
  std::shared_ptr<std::mutex> plugin_files_lock = std::make_shared<std::mutex>();

  // The folders whose latest coding session ended less than 600 s ago.
  std::function<std::vector<std::string>()> ended_coding_sessions;
  // Ids of the background works that finished less than 600 s ago.
  std::function<std::vector<std::string>()> recently_done_works;
  // "Word", "Excel", "PowerPoint" for each laid add-in, in this order.
  std::function<std::vector<std::string>()> office_hosts_laid;
  // Whether Figma's settings list the plugin.
  std::function<bool()> figma_plugin_listed;
  // Blocking.
  std::function<std::vector<OpenDocument>()> open_documents_in_places;
  // Wakes the workspace's place, so that it fetches from the server now.
  std::function<void(const std::string& workspace)> wake_place;
  // Where a workspace entry lies in its place's folder, once it is there (blocking); `in_folder` takes any entry,
  // else only a file that may be opened. Empty while the workspace folders do not run.
  std::function<std::expected<std::filesystem::path, base::Refusal>(const std::string& workspace,
                                                                    const std::string& entry, bool in_folder,
                                                                    std::stop_token stop)>
      locate_workspace_file;
  // Shows or refreshes the working frame of an agent turn around the app of `pid`.
  std::function<void(const std::string& nonce, const std::string& by, std::uint32_t pid, bool foreground)>
      show_agent_working;
};

}  // namespace dovrik::computer
