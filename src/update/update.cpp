#include "update/update.h"

namespace dovrik::update {

void start_update_task(const shell::App&) {}

void install_at_quit(const shell::App&) {}

}  // namespace dovrik::update
