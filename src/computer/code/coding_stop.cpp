#include "computer/code/coding_stop.h"

namespace dovrik::computer::code {

void stop_coding_sessions(const std::optional<std::string>&, EndReason) {}

void stop_coding_at_quit() { stop_coding_sessions(std::nullopt, EndReason::app_quit); }

}  // namespace dovrik::computer::code
