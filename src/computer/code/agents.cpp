/*
 * Finds the installed copies of Claude Code, decides whether the newest can be worked with, and
 * opens its sign-in. A search collects candidate paths, drops duplicates, asks each copy for its
 * version, sorts newest first and probes the first for support; a supported result is cached on
 * the Coding object under agents_mutex_. The state report and the sign-in both start from that
 * search and look at its first element, so they depend on the order. The sign-in runs as a work
 * whose outcome goes into the works list under an id the caller gets back.
 */
#include "computer/code/agents.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/runtime.h"
#include "base/text.h"
#include "computer/code/run_captured.h"
#include "computer/computer.h"
#include "computer/works/works.h"

namespace dovrik::computer::code {
namespace {

constexpr std::string_view kExtensionPrefix = "anthropic.claude-code-";
constexpr std::string_view kVersionSuffix = "(Claude Code)";

// Accepts one leading '+', then digits alone. The digit check comes before from_chars so that a
// part such as "1-beta" fails; a number past 64 bits, such as 18446744073709551616, gives none
// through ec.
std::optional<std::uint64_t> version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// A missing or unreadable folder sets ec and gives no candidates; an error midway ends the loop
// and keeps what was found. Directory order is unspecified, so the sort makes the result the same
// from run to run.
std::vector<std::filesystem::path> extension_candidates(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (is_agent_extension(it->path().filename().string()))
      found.push_back(it->path() / "resources" / "native-binary" / "claude");
  std::sort(found.begin(), found.end());
  return found;
}

// Keeps the numeric parts beside the agent for sorting: as text, 2.9.0 would rank above 2.10.0.
struct Found {
  CodingAgent agent;
  AgentVersion version;
};

}  // namespace

std::vector<std::filesystem::path> coding_agent_candidates(const std::filesystem::path& home,
                                                           const std::optional<std::filesystem::path>& npm_prefix) {
  std::vector<std::filesystem::path> places{home / ".local" / "bin" / "claude", home / ".claude" / "local" / "claude"};
  if (npm_prefix) places.push_back(*npm_prefix / "bin" / "claude");
  return places;
}

bool is_agent_extension(std::string_view entry_name) {
  std::string name = base::utf8_lossy(entry_name);
  return name.size() >= kExtensionPrefix.size() && name.starts_with(kExtensionPrefix);
}

std::optional<AgentVersion> agent_version(std::string_view output) {
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    std::string_view line = base::trim_white_space(output.substr(start, end == std::string_view::npos ? end : end - start));
    if (line.size() >= kVersionSuffix.size() && line.ends_with(kVersionSuffix)) {
      std::string_view number = base::trim_white_space(line.substr(0, line.size() - kVersionSuffix.size()));
      auto dot1 = number.find('.');
      auto dot2 = dot1 == std::string_view::npos ? dot1 : number.find('.', dot1 + 1);
      if (dot2 != std::string_view::npos && number.find('.', dot2 + 1) == std::string_view::npos) {
        auto major = version_part(number.substr(0, dot1));
        auto minor = version_part(number.substr(dot1 + 1, dot2 - dot1 - 1));
        auto patch = version_part(number.substr(dot2 + 1));
        if (major && minor && patch)
          return AgentVersion{*major, *minor, *patch, fmt::format("{}.{}.{}", *major, *minor, *patch)};
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The lock covers the cache alone, not the search, so slow programs don't hold up a caller the
// cache can serve; two callers may then search at once, and the later one to store wins. An age of
// 599.9 s floors to 599 and is reused, 600 s is not.
std::vector<CodingAgent> Coding::find_coding_agents() {
  base::Clock& clock = computer_->clock();
  {
    std::lock_guard lock(agents_mutex_);
    if (agents_ && std::chrono::floor<std::chrono::seconds>(clock.now() - agents_stored_) < kAgentsKept) return *agents_;
  }
  const platform::Platform& platform = computer_->platform();
  if (!platform.programs) return {};
  std::filesystem::path home = computer_->home_folder();
  std::vector<std::filesystem::path> candidates = coding_agent_candidates(home, platform.programs->npm_prefix());
  for (const char* editor : {".vscode", ".cursor"}) {
    auto found = extension_candidates(home / editor / "extensions");
    candidates.insert(candidates.end(), found.begin(), found.end());
  }
  // kept holds the paths as found, canonical their resolved targets: two links to one binary count
  // once, under the path that came first in candidates.
  std::vector<std::filesystem::path> kept, canonical;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(c, ec)) continue;
    std::filesystem::path real = std::filesystem::canonical(c, ec);
    if (ec) real = c;
    if (std::find(canonical.begin(), canonical.end(), real) != canonical.end()) continue;
    canonical.push_back(real);
    kept.push_back(c);
  }
  // Sized before the threads start, so each writes its own slot without a lock and no slot moves.
  // The results are read after the inner scope, which relies on the OwnThread destructors waiting
  // for their threads.
  std::vector<std::optional<std::string>> outputs(kept.size());
  {
    std::vector<base::OwnThread> asks;
    for (std::size_t i = 0; i < kept.size(); ++i)
      asks.emplace_back("dovrik-agent-ask",
                        [&, i] { outputs[i] = run_captured(*platform.programs, clock, kept[i], "--version"); });
  }
  std::vector<Found> found;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto version = outputs[i] ? agent_version(*outputs[i]) : std::nullopt;
    if (version) found.push_back(Found{CodingAgent{version->text, kept[i], false}, *version});
  }
  // Newest first; being stable, the sort leaves equal versions in candidate order, fixed places
  // before editor extensions.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.version.major, a.version.minor, a.version.patch) >
           std::tie(b.version.major, b.version.minor, b.version.patch);
  });
  // The newest alone is asked, and it counts as supported when its help text names the option. A
  // failed run leaves it unsupported, and the other agents keep the false they were built with.
  if (!found.empty()) {
    auto help = run_captured(*platform.programs, clock, found[0].agent.path, "--help");
    found[0].agent.supported = help && help->find("--permission-prompts") != std::string::npos;
  }
  std::vector<CodingAgent> agents;
  for (Found& f : found) agents.push_back(std::move(f.agent));
  // An empty or unsupported result isn't stored, so the next call searches again and can see an
  // install or update at once.
  if (!agents.empty() && agents[0].supported) {
    std::lock_guard lock(agents_mutex_);
    agents_ = agents;
    agents_stored_ = clock.now();
  }
  return agents;
}

std::optional<base::Json> coding_agent_state(Coding& coding) {
  std::vector<CodingAgent> agents = coding.find_coding_agents();
  if (agents.empty()) return std::nullopt;
  base::Json state = base::Json::object();
  state["name"] = "Claude Code";
  state["version"] = agents[0].version;
  state["outdated"] = !agents[0].supported;
  return state;
}

// Hands the agent back when it is supported; otherwise the refusal tells an outdated copy from
// none at all, since the remedy differs.
std::expected<CodingAgent, road::Refusal> coding_not_installed(const std::optional<CodingAgent>& newest) {
  if (newest && newest->supported) return *newest;
  if (newest)
    return std::unexpected(road::Refusal(
        "outdated", fmt::format("Nothing was handed over: Claude Code {} is older than dovrik works with \u2014 the "
                                "member updates it (`claude update`), and it can be handed work again. Tell them in one "
                                "line.",
                                newest->version)));
  return std::unexpected(road::Refusal(
      "no_means",
      fmt::format("Nothing was handed over: Claude Code is not installed on this computer. Install it: Copy its "
                  "maker's download to program:claude \u2014 {0}/claude-code-releases/{{version}}/darwin-{{arch}}/claude, "
                  "the version read at {0}/claude-code-releases/stable, the arch (arm64 or x64) in List program: \u2014 "
                  "and the member approves. Then Open code: for its sign-in, which is theirs, and hand this over again.",
                  kAgentDownloadHost)));
}

base::Json agent_list(const Coding& coding, const std::vector<CodingAgent>& agents) {
  base::Json list = base::Json::array();
  for (const CodingAgent& a : agents)
    list.push_back(base::Json{{"name", "Claude Code"}, {"version", a.version},
                              {"path", coding.computer().display_path(a.path.string())}});
  return list;
}

base::Json coding_sign_in(Coding& coding) {
  std::vector<CodingAgent> agents = coding.find_coding_agents();
  auto agent = coding_not_installed(agents.empty() ? std::nullopt : std::optional(agents[0]));
  if (!agent) return road::refusal_answer(agent.error());
  const platform::Platform& platform = coding.computer().platform();
  base::Clock& clock = coding.computer().clock();
  auto status = run_bounded(*platform.programs, clock, agent->path, {"auth", "status", "--json"});
  bool signed_in = false;
  if (status) {
    // Malformed output parses to a discarded value instead of throwing, so it fails is_object and
    // counts as not signed in, just as a failed run does.
    base::Json value = base::Json::parse(base::utf8_lossy(status->output), nullptr, false);
    const base::Json* logged_in = value.is_object() ? base::member(value, "loggedIn") : nullptr;
    signed_in = logged_in != nullptr && logged_in->is_boolean() && logged_in->get<bool>();
  }
  if (signed_in)
    return road::done_answer("Claude Code is already signed in on this computer.",
                             road::act_record("signed_in", "Claude Code", false));

  std::string id = "signin-" + base::new_uuid_v4();
  auto programs = platform.programs;
  std::filesystem::path path = agent->path;
  // The work gets its own copies of the list pointer, programs and path, so it doesn't depend on
  // locals of this call, which may return before the sign-in ends.
  coding.works().start_work(id, [list = coding.works_shared(), programs, path](const std::string& id) {
    base::Json result = base::Json{{"success", true}};
    platform::ProgramRun run{path, {"auth", "login"}, {}, platform::Stream::discard, platform::Stream::discard,
                             platform::Stream::discard};
    auto child = programs->start(run);
    if (!child) {
      result = base::Json{{"success", false}, {"error", child.error().sentence}};
    } else {
      auto end = (*child)->wait_end();
      (*child)->reap();
      // An absent exit code compares unequal to 0, so such an end counts as failed, with a null
      // exit_code in the result.
      if (!end || end->exit_code != 0)
        result = base::Json{{"success", false}, {"exit_code", end && end->exit_code ? base::Json(*end->exit_code) : base::Json()}};
    }
    list->set_work_state(id, works::Answered{std::move(result)});
  });
  base::Json answer =
      road::done_answer("Claude Code's sign-in is opening in their browser. Signing in is theirs; say so in a line.",
                        road::act_record("signing_in", "Claude Code", false));
  answer["session"] = id;
  return answer;
}

}  // namespace dovrik::computer::code
