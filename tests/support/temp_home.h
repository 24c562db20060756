#pragma once
// A private home folder for one test, with the known folders and data protection pointed into it.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/fake_cloud_files.h"
#include "support/fake_file_browser.h"
#include "support/fake_machine.h"
#include "support/fake_platform.h"
#include "support/fake_programs.h"

namespace dovrik::testing {

class FakeKnownFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> profile_path, roaming, local, runtime;
  std::optional<std::filesystem::path> profile() const override { return profile_path; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming; }
  std::optional<std::filesystem::path> local_app_data() const override { return local; }
  std::optional<std::filesystem::path> runtime_folder() const override { return runtime; }
};

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path data_folder() const { return root_ / ".config" / "com.dovrik.desktop"; }
  std::filesystem::path settings_file() const { return data_folder() / "computer.json"; }
  std::filesystem::path trash() const { return root_ / ".local" / "share" / "Trash"; }
  // Where the program's work folders go, as they would in the runtime folder.
  std::filesystem::path work_place() const { return root_ / ".run" / "com.dovrik.desktop"; }

  // Writes a file below the home folder, making its folders.
  std::filesystem::path write(const std::string& relative, std::string_view content) const;
  std::string read(const std::string& relative) const;
  // The environment under which fontconfig's programs see this home's fonts and keep their cache in this
  // home, never in the user's cache or the system's (which root may write, and fc-cache cleans).
  std::vector<std::string> fontconfig_environment() const;

  std::shared_ptr<FakeKnownFolders> folders;
  std::shared_ptr<FakeFileInformation> files;  // the real folder, with marks a test sets
  std::shared_ptr<FakeRunningApps> apps;       // none running until a test sets them
  std::shared_ptr<FakeLastInput> last_input;  // no input time until a test sets one
  std::shared_ptr<FakeComputerName> computer_name;  // "Test PC"
  std::shared_ptr<FakeCloudFiles> cloud_files;      // no roots until a test registers one
  std::shared_ptr<FakePrograms> programs;  // no own executable, so no key program, until a test sets one
  std::shared_ptr<FakeFileBrowser> file_browser = std::make_shared<FakeFileBrowser>();
  platform::Platform platform;

 private:
  std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace dovrik::testing
