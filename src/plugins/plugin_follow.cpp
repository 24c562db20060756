/*
 * Gives the declared call an empty body that starts no work.
 */
#include "plugins/plugin_follow.h"

namespace dovrik::plugins {

void spawn_plugin_follow(const shell::App&) {}

}  // namespace dovrik::plugins
