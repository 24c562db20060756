#include "computer/executor/poll_loop.h"

#include "base/log.h"

namespace dovrik::computer::executor {

void spawn_poll_acts(base::Runtime&, std::shared_ptr<Computer>, std::string) {
  base::log_line("dovrik", "Acts are not reached on this computer yet.");
}

}  // namespace dovrik::computer::executor
