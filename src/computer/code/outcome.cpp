/*
 * Turns a session's log and end data into one JSON answer: a state, a one-sentence receipt, and
 * the files, commands and denials behind it. read_coding_session gathers the data under the
 * session's locks and passes it to build_coding_outcome, which derives the state first, since the
 * error, receipt and several fields depend on it. The answer is then shrunk piece by piece until
 * it fits kOutcomeLimit.
 */
#include "computer/code/outcome.h"

#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer.h"

namespace dovrik::computer::code {
namespace {

constexpr std::string_view kLineCut =
    "A line of Claude Code's output was longer than the 1 MB dovrik reads, so it was cut and not read.";

// Completes the receipt's words "was stopped in <folder>", so each phrase must read on from there.
std::string_view reason_phrase(EndReason reason) {
  switch (reason) {
    case EndReason::stop: return "by Stop";
    case EndReason::two_hours: return "after two hours, the most one session runs";
    case EndReason::app_quit: return "when the dovrik app quit";
    case EndReason::switched_off: return "when the member switched This computer off";
    case EndReason::taken_back: return "when the member took this folder back in Settings";
  }
  return "by Stop";
}

bool mentions_sign_in(std::string_view text) {
  for (std::string_view marker : {"/login", "Invalid API key", "Not logged in", "Please run /login"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

// Walks back from the end to the last line that is not blank: for "one\ntwo\n\n" it passes two
// empty lines and returns "two", at most 200 characters of it.
std::string last_error_line(std::string_view errors) {
  std::size_t end = errors.size();
  while (end > 0) {
    std::size_t start = errors.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = errors.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = base::trim_white_space(line);
    if (!trimmed.empty()) return first_chars(trimmed, 200);
    // The first line was blank too; going on would take 1 from 0 and wrap around.
    if (start == 0) break;
    end = start - 1;
  }
  return {};
}

// The path below one of the roots, its own separators kept; else none.
std::optional<std::string> below(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Compares whole components, so /a/bc is not below /a/b, while /a/b/c/d gives c/d.
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  // The path is the root itself, which leaves no relative name to show.
  if (p == path.end()) return std::nullopt;
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  std::string text = base::utf8_lossy(rest.string());
  if (text.empty()) return std::nullopt;
  return text;
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

base::Json build_coding_outcome(const Coding& coding, const AgentLog& log, const SessionView& v, const ExtraPairs& extra) {
  std::string state = state_rule(v.ended_at.has_value(), log, v.reason.has_value(), v.exit_code);
  // The log's cwd is a second root, for files named under another spelling of the session's
  // folder.
  std::vector<std::filesystem::path> roots{v.folder};
  if (log.cwd) roots.emplace_back(*log.cwd);
  base::Json files = base::Json::array();
  for (const std::string& f : log.files) {
    std::optional<std::string> label;
    for (const auto& root : roots)
      if ((label = below(root, std::filesystem::path(f)))) break;
    // A file outside both roots keeps its full display path, which shows that it lies elsewhere.
    files.push_back(label ? *label : coding.computer().display_path(f));
  }
  std::string summary;
  // The agent's final result is preferred; a blank or absent one falls back to the last text it
  // wrote.
  if (log.result && !base::trim_white_space(log.result->result).empty())
    summary = std::string(base::trim_white_space(log.result->result));
  else summary = log.last_text;

  std::string label = coding.folder_label(v.folder);
  std::string display = coding.folder_display_path(v.folder);
  std::optional<std::string> error;
  bool signin = false;
  if (state == "failed") {
    // Looked for only in a failed session, so a finished one whose text merely mentions /login is
    // not reported as signed out. The checks below run from the most telling cause to the least.
    if (mentions_sign_in(summary) || mentions_sign_in(log.last_text) || mentions_sign_in(v.errors)) {
      error = "signin";
      signin = true;
    } else if (log.result && !base::trim_white_space(log.result->result).empty()) {
      error = first_chars(base::trim_white_space(log.result->result), 200);
    } else if (std::string line = last_error_line(v.errors); !line.empty()) {
      error = line;
    } else if (v.exit_code) {
      error = fmt::format("it exited with code {}", *v.exit_code);
    } else {
      error = "it ended without saying why";
    }
  }
  std::string counts = plural(log.files.size(), "file changed", "files changed") + ", " +
                       plural(log.commands_run, "command run", "commands run");
  if (!log.denials.empty())
    counts += fmt::format(", {} denied by {}", log.denials.size(), v.mode == "auto" ? "Claude's safety check" : "its settings");

  std::string receipt;
  if (state == "running") receipt = fmt::format("Claude Code is still working in {}: {} so far.", label, counts);
  else if (state == "stopped")
    receipt = fmt::format("Claude Code was stopped in {} {}; what it changed stays: {}.", label,
                          reason_phrase(v.reason.value_or(EndReason::stop)), counts);
  else if (state == "finished") receipt = fmt::format("Claude Code finished in {}: {}.", label, counts);
  else if (signin)
    receipt = fmt::format("Claude Code is not signed in on this computer, so it did nothing in {}. The member signs in "
                          "to Claude Code themselves (run `claude`, then /login); tell them in one line \u2014 dovrik "
                          "never signs in for them.",
                          label);
  else receipt = fmt::format("Claude Code ended on an error in {}: {}", label, *error);

  base::Json out = base::Json::object();
  out["success"] = true;
  out["receipt"] = receipt;
  out["record"] = base::Json{{"act", "read"}, {"subject", display}, {"changed", false}};
  out["session"] = v.session;
  out["folder"] = display;
  out["agent"] = base::Json{{"name", "Claude Code"}, {"version", v.agent.version}};
  out["state"] = state;
  out["full_control"] = v.mode == "auto";
  out["started_at"] = v.started_at;
  if (v.ended_at) out["ended_at"] = *v.ended_at;
  if (log.result && log.result->turns) out["turns"] = *log.result->turns;
  if (log.result && log.result->cost_usd) out["cost_usd"] = *log.result->cost_usd;
  if (error) out["error"] = *error;
  if (state == "stopped") out["stopped"] = std::string(end_reason_word(v.reason.value_or(EndReason::stop)));
  // An extra pair replaces a field of the same name set above, but result, files, commands and
  // denied are written later and win over it.
  for (const auto& [key, value] : extra) out[key] = value;

  base::Json commands = base::Json::array();
  for (const CommandRecord& c : log.commands)
    commands.push_back(base::Json{{"command", c.command}, {"ok", c.ok ? base::Json(*c.ok) : base::Json()}, {"tail", c.tail}});
  // While running, only the latest five commands are shown: with eight, the oldest three go and
  // commands_not_shown is 3.
  if (state == "running" && commands.size() > 5) {
    std::size_t left_out = commands.size() - 5;
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(left_out));
    out["commands_not_shown"] = left_out;
  }
  base::Json denied = base::Json::array();
  for (const DenialRecord& d : log.denials) denied.push_back(base::Json{{"tool", d.tool}, {"input", d.input}});
  std::string result = first_chars(summary, 4000);
  bool cut = log.cut;

  // Each round builds the whole answer, measures its compact form and drops one piece if it is too
  // long: oldest commands first, then oldest denials, then files from the end, and the result text
  // last.
  for (;;) {
    base::Json whole = out;
    whole["result"] = result;
    whole["files"] = files;
    whole["commands"] = commands;
    whole["denied"] = denied;
    if (cut) whole["cut"] = true;
    if (log.line_cut) whole["note"] = kLineCut;
    if (base::to_compact(whole).size() <= kOutcomeLimit) return whole;
    // Nothing is left to drop, so the answer goes out at whatever size its fixed fields have;
    // without this exit the loop would not end.
    if (result.empty() && files.empty() && commands.empty() && denied.empty()) return whole;
    cut = true;
    if (!commands.empty()) commands.erase(commands.begin());
    else if (!denied.empty()) denied.erase(denied.begin());
    else if (!files.empty()) files.erase(files.end() - 1);
    else {
      std::size_t chars = 0;
      // Counts characters by skipping UTF-8 continuation bytes. Halving runs 4000, 2000 and so on
      // down to 1 and then 0, so the text does become empty.
      for (char c : result) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      result = first_chars(result, chars / 2);
    }
  }
}

base::Json read_coding_session(const Coding& coding, const CodingSession& s, const ExtraPairs& extra) {
  // Held until the answer is built, because the log is passed by reference. The order log, end,
  // reason is the one session_state and its callers use; another order could deadlock.
  std::lock_guard log(s.log_mutex);
  // Filled by position, so it must follow the field order of SessionView; the empty places are set
  // below under their own locks.
  SessionView v{s.session, s.folder, s.started_at, {}, s.mode, s.agent, {}, {}, {}};
  std::lock_guard end(s.end_mutex);
  v.ended_at = s.ended_at;
  v.exit_code = s.exit_code;
  {
    std::lock_guard reason(s.reason_mutex);
    v.reason = s.reason;
  }
  std::lock_guard errors(s.errors_mutex);
  v.errors = s.errors;
  return build_coding_outcome(coding, s.log, v, extra);
}

}  // namespace dovrik::computer::code
