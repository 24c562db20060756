#pragma once
// Finding the coding agent Claude Code on this computer, and its sign-in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/code/coding.h"

namespace dovrik::computer::code {

// Where the agent's maker lets it be downloaded from.
inline constexpr std::string_view kAgentDownloadHost = "https://downloads.claude.ai";

struct AgentVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string text;
};

// The fixed places, in the order they are tried.
std::vector<std::filesystem::path> coding_agent_candidates(const std::filesystem::path& home,
                                                           const std::optional<std::filesystem::path>& npm_prefix);
bool is_agent_extension(std::string_view entry_name);
std::optional<AgentVersion> agent_version(std::string_view output);

// {name, version, outdated} of the newest agent found; none when none is.
std::optional<base::Json> coding_agent_state(Coding& coding);
std::expected<CodingAgent, road::Refusal> coding_not_installed(const std::optional<CodingAgent>& newest);
base::Json coding_sign_in(Coding& coding);
base::Json agent_list(const Coding& coding, const std::vector<CodingAgent>& agents);

}  // namespace dovrik::computer::code
