#pragma once
// What the coding agent's event stream told: its session, the commands it ran, the files it changed,
// the tool uses its settings refused, its last words and its result.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace dovrik::computer::code {

inline constexpr std::size_t kMaxFiles = 200;
inline constexpr std::size_t kMaxCommands = 50;
inline constexpr std::size_t kMaxDenials = 50;

struct AgentResult {
  std::optional<std::uint64_t> turns;
  std::optional<double> cost_usd;
  std::string result;
  bool is_error = false;
};

struct CommandRecord {
  std::string id;
  std::string command;
  std::string tail;
  std::optional<bool> ok;
};

struct DenialRecord {
  std::string tool;
  std::string input;
};

struct AgentLog {
  std::optional<AgentResult> result;
  std::vector<std::string> files;
  std::deque<CommandRecord> commands;
  std::vector<DenialRecord> denials;
  std::string last_text;
  std::optional<std::string> agent_session;
  std::optional<std::string> cwd;
  std::map<std::string, std::optional<std::string>> pending;  // tool-use id → changed path (none: a command)
  std::uint64_t commands_run = 0;
  bool cut = false;
  bool line_cut = false;  // a line of the output was longer than one read holds and was not read
};

// Takes one line of the agent's output into the log; anything it does not know changes nothing.
void take_agent_event(AgentLog& log, std::string_view line);

// The text of `key` when `value` is an object holding a JSON string there; else the empty text.
std::string json_text(const base::Json& value, std::string_view key);

// The first / last `count` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);
std::string last_chars(std::string_view text, std::size_t count);

}  // namespace dovrik::computer::code
