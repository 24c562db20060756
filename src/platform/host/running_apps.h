#pragma once
#include "platform/running_apps.h"

namespace dovrik::platform::host {

// This user's processes from /proc: the process name, with the program file's and the command's
// names as further names. This machine has no windows to tell the foreground app by.
class ProcRunningApps final : public RunningApps {
 public:
  std::vector<RunningApp> list() const override;
};

}  // namespace dovrik::platform::host
