/*
 * Takes a page's command call to the handler and brings back its answer. invoke asks the known and
 * access checks, finds the application and the calling window, then runs the handler; a step that
 * fails answers with a failure and ends the call. Copies of a Responder share one flag, which
 * holds a call to a single answer.
 */
#include "shell/command_channel.h"

#include <fmt/format.h>

#include "shell/window.h"

namespace dovrik::shell {

Responder::Responder(std::function<void(Answer)> deliver) : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

void Responder::operator()(Answer answer) const {
  // exchange sets the flag and reads its old value in one step, so of two threads answering at
  // once only one delivers.
  if (!shared_ || shared_->answered.exchange(true)) return;
  if (shared_->deliver) shared_->deliver(std::move(answer));
}

bool Responder::answered() const { return shared_ && shared_->answered.load(); }

void CommandChannel::set_access_check(AccessCheck check, KnownCheck known) {
  std::lock_guard lock(mutex_);
  check_ = std::move(check);
  known_ = std::move(known);
}

void CommandChannel::set_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void CommandChannel::invoke(const std::string& window, const std::string& page_url, const std::string& command,
                            Payload args, std::function<void(Answer)> respond) const {
  Responder responder(std::move(respond));
  AccessCheck check;
  KnownCheck known;
  CommandHandler handler;
  {
    // Copied so that the checks and the handler run unlocked and may call the setters or invoke
    // again.
    std::lock_guard lock(mutex_);
    check = check_;
    known = known_;
    handler = handler_;
  }
  if (known && !known(command)) {
    responder(Answer::failure(fmt::format("Command {} not found", command)));
    return;
  }
  if (check && !check(window, page_url, command)) {
    responder(Answer::failure(fmt::format("Command {} not allowed by ACL", command)));
    return;
  }
  auto core = app_.lock();
  if (!core) {
    responder(Answer::failure("The program is quitting."));
    return;
  }
  App app(core);
  auto calling = app.window(window);
  if (!calling) {
    responder(Answer::failure(fmt::format("The window {} is not there.", window)));
    return;
  }
  Invocation invocation{app, std::move(calling), command, std::move(args), responder};
  // A handler that returns true may keep the responder and answer later; if it has answered and
  // returns false, this failure is dropped.
  if (!handler || !handler(invocation)) responder(Answer::failure(fmt::format("Command {} not found", command)));
}

std::future<Answer> CommandChannel::invoke(const std::string& window, const std::string& page_url,
                                           const std::string& command, Payload args) const {
  // Shared because std::function needs a copyable callable and a promise is not. A second
  // set_value would throw, which the Responder's flag prevents.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  invoke(window, page_url, command, std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); });
  return future;
}

}  // namespace dovrik::shell
