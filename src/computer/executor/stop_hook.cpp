#include "computer/executor/stop_hook.h"

namespace dovrik::computer::executor {

void install_stop_hook(const shell::App&, std::string, std::shared_ptr<Computer>) {}

}  // namespace dovrik::computer::executor
