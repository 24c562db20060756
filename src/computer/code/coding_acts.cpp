/*
 * Carries out the requests about coding work: preparing a hand-off, asking the member's consent,
 * and describing, reading or stopping sessions. Arguments arrive as JSON, and outcomes leave as
 * JSON answers or as refusals. A folder named in the arguments passes resolve_coding_folder before
 * use, and sessions are matched to it by folder, not by text. Both questions to the member are put
 * while the Coding object's question lock is held, so they don't overlap, and a yes is written to
 * the settings, where later calls look for it.
 */
#include "computer/code/coding_acts.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/road/member_paths.h"
#include "computer/code/agents.h"
#include "computer/code/outcome.h"
#include "computer/computer.h"
#include "computer/questions.h"
#include "computer/settings_changes.h"

namespace dovrik::computer::code {
namespace {

std::string argument_text(const base::Json& arguments, std::string_view key) { return json_text(arguments, key); }

// The common shape of a successful answer; callers add their own keys, such as session or state,
// afterwards.
base::Json plain_answer(std::string receipt, base::Json record) {
  base::Json out = base::Json::object();
  out["success"] = true;
  out["receipt"] = std::move(receipt);
  out["record"] = std::move(record);
  return out;
}

// At most 20 records; the callers pass sessions newest first, so with 25 the five oldest are left
// out.
base::Json session_records(const Coding& coding, const std::vector<SessionRef>& sessions) {
  base::Json list = base::Json::array();
  for (std::size_t i = 0; i < sessions.size() && i < 20; ++i) list.push_back(coding.session_record(*sessions[i]));
  return list;
}

}  // namespace

std::expected<std::filesystem::path, road::Refusal> resolve_coding_folder(const Computer& computer,
                                                                          const std::vector<std::string>& folders,
                                                                          std::string_view argument) {
  DOVRIK_TRY(path, road::resolve_member_path(computer, folders, argument, true));
  std::error_code ec;
  if (!std::filesystem::is_directory(*path, ec))
    return std::unexpected(road::Refusal(
        "no_means", fmt::format("Nothing was done: {} is a file \u2014 a coding agent works in a folder.",
                                base::trim_white_space(argument))));
  return *path;
}

// Builds the plan without starting anything. Without a session id the plan gets a fresh UUID and
// no resume; with one it continues the earlier session under the same id, provided that session
// ran in this folder.
std::expected<CodingPlan, road::Refusal> prepare_coding_run(const Coding& coding,
                                                            const std::vector<std::string>& folders,
                                                            const base::Json& arguments) {
  DOVRIK_TRY(folder, resolve_coding_folder(coding.computer(), folders, argument_text(arguments, "folder")));
  CodingPlan plan;
  plan.folder = *folder;
  // The brief is handed on as written; trimming serves just to refuse one made of white space.
  plan.brief = argument_text(arguments, "brief");
  if (base::trim_white_space(plan.brief).empty())
    return std::unexpected(road::Refusal(
        "no_means",
        "Nothing was handed over: a brief is needed \u2014 what should be true when the work is done, and what must pass."));
  std::string session = argument_text(arguments, "session");
  std::string_view id = base::trim_white_space(session);
  if (id.empty()) {
    plan.session = base::new_uuid_v4();
    return plan;
  }
  SessionRef earlier = coding.find_session_by_id(id);
  if (!earlier || !same_folder(earlier->folder, plan.folder))
    return std::unexpected(road::Refusal(
        "no_means", fmt::format("Nothing was handed over: {} is not a session the dovrik app ran in {} since it last "
                                "started. Hand the work over as a new session, without `session`.",
                                id, coding.folder_label(plan.folder))));
  // The log is shared with the running session, so agent_session is copied under its mutex.
  std::lock_guard lock(earlier->log_mutex);
  std::optional<std::string> own = earlier->log.agent_session;
  // Resumes by the id the agent itself reported when that parses as a UUID, else by the session's
  // own id. plan.session stays the earlier id in both cases, so the caller goes on using one id.
  plan.resume = own && base::parse_uuid(*own) ? *own : earlier->session;
  plan.session = earlier->session;
  return plan;
}

QuestionText coding_question_text(const Coding& coding, const std::filesystem::path& folder) {
  return {fmt::format("Let your dovrik agents hand work to Claude Code in {}?", coding.folder_label(folder)),
          "It works there as your Claude Code allows, on your Claude account. You are asked once for this folder; if "
          "you don't answer, nothing is handed over."};
}

std::string coding_declined_text(const Coding& coding, const std::filesystem::path& folder) {
  return fmt::format("The member did not let Claude Code work in {} for dovrik, so nothing was handed over. Tell them "
                     "in one line; do not try it another way.",
                     coding.folder_label(folder));
}

base::Json coding_refusal(const Coding& coding, const road::Refusal& status, const std::filesystem::path& folder) {
  base::Json answer = road::refusal_answer(status);
  answer["record"]["subject"] = coding.folder_display_path(folder);
  return answer;
}

// The lock is held from the check to the saving. Of two requests for the same new folder, the
// second waits and, after a yes, finds the folder listed and returns without another question. A
// no isn't saved here, so a later request asks again.
bool ask_coding_consent(const shell::App& app, Coding& coding, const std::filesystem::path& folder) {
  std::lock_guard lock(coding.question_lock());
  if (folder_listed(coding.computer().config_snapshot().coding, folder.string())) return true;
  QuestionText question = coding_question_text(coding, folder);
  bool allowed = ask_member(app, question.title, question.text, "Allow", "Don't allow", kCodingQuestionTimeout);
  if (allowed) add_coding_folder(coding.computer(), folder.string(), folder);
  return allowed;
}

// Three outcomes: true when control was given now or earlier, false when the member did not give
// it, and a refusal when the folder has no entry in the coding list, since full control builds on
// that first consent.
std::expected<bool, road::Refusal> ask_full_control(const shell::App& app, Coding& coding, const std::string& folder) {
  Computer& computer = coding.computer();
  Config settings = computer.config_snapshot();
  std::string key = folder_key(folder);
  // The folder may come in its stored or its display form. From here on the stored entry is used,
  // not the caller's text, so the question and the saving name the folder as the coding list does.
  // The iterator points into the local settings copy and stays valid while the question is open.
  auto entry = std::find_if(settings.coding.begin(), settings.coding.end(),
                            [&](const std::string& e) { return e == key || computer.display_path(e) == key; });
  if (entry == settings.coding.end())
    return std::unexpected(road::Refusal(
        "A coding agent was never let into that folder; it is let in the first time work is handed over there."));
  if (folder_listed(settings.coding_full, *entry)) return true;
  std::lock_guard lock(coding.question_lock());
  bool given = ask_member(app, fmt::format("Give Claude Code full control in {}?", coding.folder_label(*entry)),
                          "When your dovrik agents hand it work there, it runs what it decides without asking you \u2014 "
                          "git, installs, deleting files \u2014 and Claude's own safety check stops risky actions. Take "
                          "it back any time in Settings \u2192 This computer.",
                          "Give full control", "Not now", kCodingQuestionTimeout);
  if (given) add_coding_full_folder(computer, *entry);
  return given;
}

// Meant for a session just started: the state is written as running without looking at the log or
// the end.
base::Json describe_coding_session(const Coding& coding, const CodingSession& s) {
  std::string display = coding.folder_display_path(s.folder);
  base::Json out = plain_answer(fmt::format("Handed to Claude Code in {}; it is working.", coding.folder_label(s.folder)),
                                road::act_record("handed", display, true));
  out["session"] = s.session;
  out["folder"] = display;
  out["agent"] = base::Json{{"name", "Claude Code"}, {"version", s.agent.version}};
  out["state"] = "running";
  out["full_control"] = s.mode == "auto";
  return out;
}

// Answers at three levels: a session id gives that session, a folder alone its newest session with
// a list of those run there, neither a summary for the computer. agents must be newest first, as
// find_coding_agents returns them, because the receipt judges by agents[0].
base::Json read_coding(Coding& coding, const base::Json& arguments, const Config& settings,
                       const std::vector<CodingAgent>& agents) {
  std::string session_text = argument_text(arguments, "session");
  std::string id(base::trim_white_space(session_text));
  std::string folder_text = argument_text(arguments, "folder");
  std::optional<std::filesystem::path> folder;
  // Resolved before the id is looked at, so a bad folder is refused even beside a valid session
  // id.
  if (!folder_text.empty()) {
    auto resolved = resolve_coding_folder(coding.computer(), settings.folders, folder_text);
    if (!resolved) return road::refusal_answer(resolved.error());
    folder = *resolved;
  }
  if (!id.empty()) {
    SessionRef s = coding.find_session_by_id(id);
    // Given both, the folder acts as a check: a session that ran elsewhere gets the same refusal
    // as an unknown id.
    if (s && (!folder || same_folder(s->folder, *folder))) return read_coding_session(coding, *s);
    return road::refusal_answer(road::Refusal(
        "no_means", fmt::format("{} is not a session the dovrik app ran{} since it last started.", id,
                                folder ? " in " + coding.folder_label(*folder) : std::string())));
  }
  if (folder) {
    std::vector<SessionRef> here;
    // snapshot is newest first and the filter keeps that order, so here[0] is the latest session
    // in this folder.
    for (const SessionRef& s : coding.snapshot())
      if (same_folder(s->folder, *folder)) here.push_back(s);
    if (!here.empty())
      return read_coding_session(coding, *here[0],
                                 {{"sessions", session_records(coding, here)}, {"agents", agent_list(coding, agents)}});
    std::string display = coding.folder_display_path(*folder);
    base::Json out = plain_answer(
        fmt::format("Nothing has been handed to a coding agent in {} yet.", coding.folder_label(*folder)),
        road::act_record("read", display, false));
    out["folder"] = display;
    out["sessions"] = base::Json::array();
    out["agents"] = agent_list(coding, agents);
    return out;
  }
  std::vector<SessionRef> all = coding.snapshot();
  std::string receipt;
  if (agents.empty()) receipt = "No coding agent was found on this computer: Claude Code is not installed.";
  else if (agents[0].supported) receipt = fmt::format("Claude Code {} is on this computer.", agents[0].version);
  else receipt = fmt::format("Claude Code {} is on this computer, older than dovrik works with.", agents[0].version);
  // The counts are full while the sessions list below is capped: with 1 folder let in and 25
  // sessions, the receipt says "1 folder; 25 hand-offs" and 20 records follow.
  std::size_t folders = settings.coding.size();
  receipt += fmt::format(" It was let into {} {}; {} {} since the dovrik app started.", folders,
                         folders == 1 ? "folder" : "folders", all.size(), all.size() == 1 ? "hand-off" : "hand-offs");
  base::Json out = plain_answer(receipt, road::act_record("read", "", false));
  out["agents"] = agent_list(coding, agents);
  base::Json listed = base::Json::array();
  for (const std::string& f : settings.coding) listed.push_back(coding.computer().display_path(f));
  out["folders"] = std::move(listed);
  out["sessions"] = session_records(coding, all);
  return out;
}

// The session id wins over the folder, which is then not even resolved. Both ways leave a non-null
// session for the code after the branches; the other cases have returned by then.
base::Json stop_coding(Coding& coding, const base::Json& arguments, const Config& settings) {
  std::string session_text = argument_text(arguments, "session");
  std::string id(base::trim_white_space(session_text));
  std::string folder_text = argument_text(arguments, "folder");
  SessionRef session;
  if (!id.empty()) {
    session = coding.find_session_by_id(id);
    if (!session)
      return road::refusal_answer(road::Refusal(
          "no_means", fmt::format("Nothing was stopped: {} is not a session the dovrik app ran since it last started.", id)));
  } else if (folder_text.empty()) {
    return road::refusal_answer(
        road::Refusal("no_means", "Nothing was stopped: name the session, or the folder it works in."));
  } else {
    auto folder = resolve_coding_folder(coding.computer(), settings.folders, folder_text);
    if (!folder) return road::refusal_answer(folder.error());
    session = coding.find_coding_session(*folder);
    // Finding nothing to stop in a folder is a success with nothing done, whereas an unknown id
    // above is a refusal.
    if (!session) {
      std::string display = coding.folder_display_path(*folder);
      base::Json out = plain_answer(
          fmt::format("Nothing was running in {}, so nothing was stopped.", coding.folder_label(*folder)),
          road::act_record("stopped", display, false));
      out["folder"] = display;
      return out;
    }
  }
  std::string display = coding.folder_display_path(session->folder);
  std::string label = coding.folder_label(session->folder);
  if (coding.stop_coding_session(session, EndReason::stop)) {
    base::Clock& clock = coding.computer().clock();
    // Gives the session up to kStopWait to record its end; the result isn't read, so the answer
    // follows either way. has_ended takes end_mutex at each check, so that mutex must not be held
    // here.
    clock.wait_for(kStopWait, [&] { return session->has_ended(); });
    base::Json out = plain_answer(fmt::format("Stopped Claude Code in {}; what it changed stays.", label),
                                  road::act_record("stopped", display, true));
    out["session"] = session->session;
    out["folder"] = display;
    out["state"] = "stopped";
    return out;
  }
  base::Json out = plain_answer(fmt::format("Claude Code had already ended in {}; nothing was stopped.", label),
                                road::act_record("stopped", display, false));
  out["session"] = session->session;
  out["folder"] = display;
  // Taken from the session's record, since a session that ended by itself may be finished or
  // failed rather than stopped.
  out["state"] = coding.session_record(*session)["state"];
  return out;
}

}  // namespace dovrik::computer::code
