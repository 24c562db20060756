/*
 * Lists the update commands the page can call, each tied to a function that does the work. The
 * check may wait on the network and is a task; the other two run inline.
 */
#include "update/command_rows.h"

#include "update/update.h"

namespace dovrik::update {

shell::CommandRows command_rows() {
  using shell::Runs;
  const shell::AppHandle app{"app"};
  return {
      shell::command("update_check", Runs::task, [](shell::App a) { return update_check(a); }, app),
      shell::command("update_ready", Runs::inline_run,
                     [](shell::App a, std::shared_ptr<Pending>) {
                       // Null stands for no waiting update; the Pending argument goes unused
                       // because pending_version looks it up itself.
                       auto version = pending_version(a);
                       return version ? base::Json(*version) : base::Json(nullptr);
                     },
                     app, shell::State<Pending>{"pending"}),
      shell::command("update_restart", Runs::inline_run, [](shell::App a) { return update_restart(a); }, app),
  };
}

}  // namespace dovrik::update
