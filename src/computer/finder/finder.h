#pragma once
// The workspace folders in the file manager. Not reached on this computer yet: the state is never
// registered, so the finder commands answer the state error.
#include <memory>

#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::finder {

struct Finder {};

// Unregisters this user's workspace folders.
void remove_places();
void finder_start(const shell::App& app, const std::shared_ptr<Computer>& computer);

}  // namespace dovrik::computer::finder
