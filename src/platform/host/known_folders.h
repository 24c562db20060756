/*
 * Answers each folder afresh from the environment on every call and keeps no state; an empty
 * result means no absolute path was found.
 */
#pragma once
#include "platform/known_folders.h"

namespace dovrik::platform::host {

// $HOME, $XDG_CONFIG_HOME (~/.config), $XDG_DATA_HOME (~/.local/share), $XDG_RUNTIME_DIR.
class HostKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> profile() const override;
  std::optional<std::filesystem::path> roaming_app_data() const override;
  std::optional<std::filesystem::path> local_app_data() const override;
  // Unlike the others it may write: its fallback folder is created here.
  std::optional<std::filesystem::path> runtime_folder() const override;
};

}  // namespace dovrik::platform::host
