/*
 * Gives the home folder with its links resolved, or as it stands when that fails, and ties the
 * sibling records to the settings file's folder.
 */
#include "computer/computer_files.h"

#include "computer/computer.h"

namespace dovrik::computer::files {

std::filesystem::path canonical_home(const Computer& computer) {
  std::filesystem::path home = computer.home_folder();
  auto canonical = computer.platform().files->canonical(home);
  return canonical ? *canonical : home;
}

SiblingRecords sibling_records(const Computer& computer) {
  const auto& settings = computer.settings_file();
  // Without a settings file there is no folder to keep records in, so no writer is passed.
  return SiblingRecords(settings.empty() ? nullptr : computer.platform().writes,
                        settings.parent_path() / "unfinished");
}

}  // namespace dovrik::computer::files
