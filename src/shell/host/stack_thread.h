#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/refusal.h"

namespace dovrik::shell {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails, without running
// `body`, when the thread cannot be started; the error is the system's text.
std::expected<void, base::Refusal> run_on_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace dovrik::shell
