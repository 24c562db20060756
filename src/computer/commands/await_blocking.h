#pragma once
#include <utility>

#include "shell/app.h"

namespace dovrik::computer::commands {

// Runs `job` on a blocking worker and waits for it; a job that fails, or never runs because the runtime
// is stopping, gives `on_failure`.
template <class F, class R>
R await_blocking(const shell::App& app, F job, R on_failure) {
  try {
    return app.runtime().run_blocking(std::move(job)).get();
  } catch (...) {
    return on_failure;
  }
}

}  // namespace dovrik::computer::commands
