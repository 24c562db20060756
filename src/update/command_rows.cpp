#include "update/command_rows.h"

#include "update/update.h"

namespace dovrik::update {

shell::CommandRows command_rows() {
  using shell::Runs;
  using shell::RefusedIn;
  return {
      shell::not_reached("update_check", Runs::task, RefusedIn::error, shell::AppHandle{"app"}),
      shell::command("update_ready", Runs::inline_run,
                     [](std::shared_ptr<Pending> pending) {
                       std::lock_guard lock(pending->lock);
                       return pending->update ? base::Json(pending->update->version) : base::Json(nullptr);
                     },
                     shell::State<Pending>{"pending"}),
      shell::command("update_restart", Runs::inline_run,
                     [](shell::App a) {
                       auto pending = a.state<Pending>();
                       if (!pending) return shell::Answer::failure("no update is waiting");
                       std::lock_guard lock(pending->lock);
                       if (!pending->update) return shell::Answer::failure("no update is waiting");
                       return shell::refused(shell::not_reached_refusal("update_restart"), RefusedIn::error);
                     },
                     shell::AppHandle{"app"}),
  };
}

}  // namespace dovrik::update
