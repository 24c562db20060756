/*
 * Declares the builder of a session's answer and the reader that locks a live session and feeds
 * it.
 */
#pragma once
// The answer that tells how one coding session stands.
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "computer/code/coding.h"

namespace dovrik::computer::code {

// Measured in bytes of the answer's compact JSON.
inline constexpr std::size_t kOutcomeLimit = 20000;

using ExtraPairs = std::vector<std::pair<std::string, base::Json>>;

// Copies of the session's guarded values, so the builder itself takes no locks.
struct SessionView {
  std::string session;
  std::filesystem::path folder;
  std::string started_at;
  std::string errors;
  std::string mode;
  CodingAgent agent;
  std::optional<std::string> ended_at;
  std::optional<int> exit_code;
  std::optional<EndReason> reason;
};

base::Json build_coding_outcome(const Coding& coding, const AgentLog& log, const SessionView& view, const ExtraPairs& extra);
base::Json read_coding_session(const Coding& coding, const CodingSession& session, const ExtraPairs& extra = {});

}  // namespace dovrik::computer::code
