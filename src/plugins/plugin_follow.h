#pragma once
#include "shell/app.h"

namespace dovrik::plugins {

// Keeps the laid Figma plugin in step with this copy of the program; not reached on this computer yet.
void spawn_plugin_follow(const shell::App& app);

}  // namespace dovrik::plugins
