/*
 * Builds the app, then runs its event loop on a second thread while the test keeps its own. The
 * constructor posts a task that fulfils a promise, starts the loop and waits up to five seconds
 * for that task to run. stop() asks the app to exit and joins the thread, and only after that join
 * is the result read, so it needs no lock.
 */
#include "support/running_program.h"

#include <chrono>
#include <future>

#include "base/refusal.h"
#include "startup/startup.h"
#include "support/fake_program_icon.h"

namespace dovrik::testing {

context::AppContext context_with_deep_links() {
  context::AppContext c = *context::app_context(FakeProgramIcon{});
  c.plugins = *base::parse_json_strict(R"({"deep-link":{"desktop":{"schemes":["dovrik"]},"mobile":[]}})");
  return c;
}

RunningProgram::RunningProgram(shell::Services services, std::vector<std::string> args,
                               computer::commands::CommandContext commands, context::AppContext context) {
  auto built = startup::make_builder(std::move(commands)).build(std::move(context), std::move(services), std::move(args));
  if (!built) {
    build_error = built.error().sentence;
    return;
  }
  app = *built;
  // Shared with the posted task, which may still run after the constructor has given up waiting
  // and returned.
  auto ready = std::make_shared<std::promise<void>>();
  auto started = ready->get_future();
  app->post([ready] { ready->set_value(); });
  loop_ = std::thread([this] { result_ = app->run(startup::on_run_event); });
  started.wait_for(std::chrono::seconds(5));
}

RunningProgram::~RunningProgram() { stop(); }

// A second call, such as the destructor's, finds the thread already joined and gives the same
// result again. After a failed build there is no thread, and the answer is the refusal "not run".
std::expected<int, base::Refusal> RunningProgram::stop() {
  if (loop_.joinable()) {
    app->exit(0);
    loop_.join();
  }
  return result_.value_or(std::unexpected(base::Refusal("not run")));
}

}  // namespace dovrik::testing
