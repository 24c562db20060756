#pragma once
// Self-update: the managed states start-up registers and the hooks it calls. The update task itself is not
// reached on this computer yet.
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include "shell/app.h"

namespace dovrik::update {

struct PendingUpdate {
  std::string version;
};

// The downloaded update that waits to be installed; none at start.
struct Pending {
  std::mutex lock;
  std::optional<PendingUpdate> update;
};

// One check at a time.
struct Checking {
  std::binary_semaphore permit{1};
};

void start_update_task(const shell::App& app);
// Installs a downloaded update at quit, when one waits.
void install_at_quit(const shell::App& app);

}  // namespace dovrik::update
