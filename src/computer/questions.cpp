/*
 * Puts a yes-or-no question to the member and blocks until an answer, the time-out or a stop of
 * the runtime. ask_member keeps an OpenQuestion for its whole run, shows the message and waits on
 * the app's clock, which the message's callback notifies after storing the answer.
 */
#include "computer/questions.h"

#include <memory>

#include "computer/computer.h"
#include "shell/app.h"
#include "shell/dialogs.h"

namespace dovrik::computer {

// Without a Computer count_ stays null, and the destructor then subtracts nothing.
OpenQuestion::OpenQuestion(const shell::App& app) : OpenQuestion(nullptr) {
  if (auto computer = app.state<Computer>()) {
    count_ = &computer->open_questions;
    count_->fetch_add(1);
  }
}

bool ask_member(const shell::App& app, const std::string& title, const std::string& message,
                const std::string& confirm_label, const std::string& cancel_label, base::Clock::Duration time_out) {
  OpenQuestion open(app);
  enum : int { waiting, confirmed, refused };
  // Shared with the callback, which may still run after ask_member has returned.
  auto answer = std::make_shared<std::atomic<int>>(waiting);
  std::weak_ptr<shell::AppCore> weak = app.core();
  app.dialogs().show_message({title, message, shell::MessageKind::info, confirm_label, cancel_label},
                             [answer, weak](shell::MessageAnswer a) {
                               answer->store(a == shell::MessageAnswer::confirm ? confirmed : refused);
                               if (auto core = weak.lock()) shell::App(core).clock().notify();
                             });
  base::Clock& clock = app.clock();
  clock.wait_until(clock.now() + time_out, [&] { return answer->load() != waiting; }, app.runtime().stop_token());
  // An answer after the time-out finds nobody waiting and changes nothing.
  return answer->exchange(refused) == confirmed;
}

}  // namespace dovrik::computer
