#pragma once
// What the executor asks of subsystems that are not here yet. An empty function answers "nothing":
// no coding folders, no works, no laid hands, no open documents, no frame shown.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dovrik::computer::executor {

// A document that a running app holds open in a workspace folder.
struct OpenDocument {
  std::string app;  // the office app's name, such as "Microsoft Word"
  std::string path;
};

struct ExecutorServices {
  // The folders whose latest coding session ended less than 600 s ago.
  std::function<std::vector<std::string>()> ended_coding_sessions;
  // Ids of the background works that finished less than 600 s ago.
  std::function<std::vector<std::string>()> recently_done_works;
  // "Word", "Excel", "PowerPoint" for each laid add-in, in this order.
  std::function<std::vector<std::string>()> office_hosts_laid;
  // Whether Figma's settings under the home folder list the plugin.
  std::function<bool(const std::filesystem::path& home)> figma_plugin_listed;
  // Blocking.
  std::function<std::vector<OpenDocument>()> open_documents_in_places;
  // Shows or refreshes the working frame of an agent turn around the app of `pid`.
  std::function<void(const std::string& nonce, const std::string& by, std::uint32_t pid, bool foreground)>
      show_agent_working;
};

}  // namespace dovrik::computer::executor
