/*
 * Runs a function on a thread of a chosen stack size and blocks the caller until it ends.
 */
#include <pthread.h>

#include <cstring>

#include "base/refusal.h"
#include "shell/host/stack_thread.h"

namespace dovrik::shell {
namespace {

void* run_body(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

std::expected<void, base::Refusal> run_on_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(base::Refusal(std::strerror(e)));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // Passing the address of a local is sound because the join below outlasts its use. A refused
  // stack size skips the creation and is reported.
  if (e == 0) e = pthread_create(&thread, &attr, run_body, &body);
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(base::Refusal(std::strerror(e)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace dovrik::shell
