/*
 * Folds an agent's event stream, one JSON line at a time, into a running AgentLog. A tool call and
 * its outcome arrive in separate events, so a call is parked in `pending` under its id and settled
 * when the result with that id comes; lines must therefore be fed in their order. Shell commands
 * become records with an outcome and a tail of output, and successful edits become file paths. The
 * closing result event corrects the commands for denied calls and stores the final figures. Lists
 * are capped, and `cut` tells that something was left out.
 */
#include "computer/code/agent_log.h"

#include <algorithm>

#include "base/text.h"

namespace dovrik::computer::code {
namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx, so counting the other bytes
// counts characters.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Returns a reference into `event`, which must outlive it, or to a shared empty array, so callers
// can loop without testing for a missing or odd message.
const base::Json& message_content(const base::Json& event) {
  static const base::Json kNone = base::Json::array();
  const base::Json* message = base::member(event, "message");
  const base::Json* content = message != nullptr ? base::member(*message, "content") : nullptr;
  return content != nullptr && content->is_array() ? *content : kNone;
}

std::string collect_result_texts(const base::Json& content) {
  std::string out;
  // A flag rather than a test for empty output, so an empty first text still gets its line break:
  // "" and "b" give "\nb".
  bool first = true;
  for (const base::Json& item : content) {
    const base::Json* text = base::member(item, "text");
    if (text == nullptr || !text->is_string()) continue;
    if (!first) out += '\n';
    out += text->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

void take_tool_use(AgentLog& log, const base::Json& item) {
  std::string id = json_text(item, "id");
  std::string name = json_text(item, "name");
  const base::Json* found = base::member(item, "input");
  // Missing input becomes a null value, from which json_text gives "", so a Bash call without
  // input is still recorded.
  base::Json input = found != nullptr ? *found : base::Json();
  if (name == "Bash") {
    // An empty optional marks a command; an edit stores its path instead. take_tool_result tells
    // the two apart by this.
    log.pending[id] = std::nullopt;
    ++log.commands_run;
    log.commands.push_back(CommandRecord{id, first_chars(json_text(input, "command"), 300), "", std::nullopt});
    if (log.commands.size() > kMaxCommands) {
      // The oldest record goes, while `commands_run` still counts it.
      log.commands.pop_front();
      log.cut = true;
    }
  } else if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit") {
    std::string path = json_text(input, "file_path");
    if (path.empty()) path = json_text(input, "notebook_path");
    // An edit without a path is not parked, so its result will be ignored.
    if (!path.empty()) log.pending[id] = path;
  }
}

void take_tool_result(AgentLog& log, const base::Json& item) {
  std::string id = json_text(item, "tool_use_id");
  const base::Json* error = base::member(item, "is_error");
  bool is_error = error != nullptr && error->is_boolean() && error->get<bool>();
  auto it = log.pending.find(id);
  // Results of tools that are not tracked end here, as does a second result for an id already
  // settled.
  if (it == log.pending.end()) return;
  // Moved out first, because erasing the entry destroys the value.
  std::optional<std::string> path = std::move(it->second);
  log.pending.erase(it);
  if (!path) {
    auto record = std::find_if(log.commands.rbegin(), log.commands.rend(), [&](const CommandRecord& c) { return c.id == id; });
    // The record may have been pushed out by newer commands before its result came.
    if (record == log.commands.rend()) return;
    record->ok = !is_error;
    const base::Json* content = base::member(item, "content");
    std::string text;
    if (content != nullptr && content->is_string()) text = content->get<std::string>();
    else if (content != nullptr && content->is_array()) text = collect_result_texts(*content);
    record->tail = last_chars(text, 600);
  } else if (!is_error) {
    // Tested before the cap, so editing an already listed file again does not set `cut`.
    if (std::find(log.files.begin(), log.files.end(), *path) != log.files.end()) return;
    if (log.files.size() >= kMaxFiles) log.cut = true;
    else log.files.push_back(*path);
  }
}

void take_result(AgentLog& log, const base::Json& event) {
  const base::Json* denials = base::member(event, "permission_denials");
  if (denials != nullptr && denials->is_array()) {
    for (const base::Json& item : *denials) {
      std::string tool = json_text(item, "tool_name");
      if (tool == "Bash") {
        // A denied command was counted when it was called, so it is taken back here. This comes
        // before the cap on denials, so the count stays right even for denials that are not
        // recorded.
        if (log.commands_run > 0) --log.commands_run;
        std::string id = json_text(item, "tool_use_id");
        std::erase_if(log.commands, [&](const CommandRecord& c) { return c.id == id; });
      }
      if (log.denials.size() >= kMaxDenials) {
        log.cut = true;
        continue;
      }
      const base::Json* found = base::member(item, "tool_input");
      base::Json input = found != nullptr ? *found : base::Json::object();
      std::string what;
      bool named = false;
      // The first key holding a string describes the denial; with none of them, the whole input is
      // written out as compact JSON.
      for (std::string_view key : {"command", "file_path", "notebook_path"}) {
        const base::Json* v = base::member(input, key);
        if (v != nullptr && v->is_string()) {
          what = v->get<std::string>();
          named = true;
          break;
        }
      }
      if (!named) what = base::to_compact(input);
      log.denials.push_back(DenialRecord{tool, first_chars(what, 300)});
    }
  }
  AgentResult result;
  std::string subtype = json_text(event, "subtype");
  const base::Json* is_error = base::member(event, "is_error");
  result.result = json_text(event, "result");
  const base::Json* turns = base::member(event, "num_turns");
  // Negative or fractional turn counts match neither branch and leave the field at its default.
  if (turns != nullptr && turns->is_number_unsigned()) result.turns = turns->get<std::uint64_t>();
  else if (turns != nullptr && turns->is_number_integer() && turns->get<std::int64_t>() >= 0)
    result.turns = static_cast<std::uint64_t>(turns->get<std::int64_t>());
  const base::Json* cost = base::member(event, "total_cost_usd");
  if (cost != nullptr && cost->is_number()) result.cost_usd = cost->get<double>();
  // Without a boolean flag the subtype decides, and a missing subtype counts as an error.
  result.is_error = is_error != nullptr && is_error->is_boolean() ? is_error->get<bool>() : subtype != "success";
  log.result = std::move(result);
}

}  // namespace

std::string json_text(const base::Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const base::Json* v = base::member(value, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Cuts only in front of a character's first byte, so none is split: "aéb" with a count of 2 gives
// "aé", three bytes.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0, seen = 0;
  while (i < text.size()) {
    if (!continuation(text[i])) {
      if (seen == count) break;
      ++seen;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

std::string last_chars(std::string_view text, std::size_t count) {
  std::size_t i = text.size(), seen = 0;
  // Steps back over continuation bytes without counting them, so the cut lands on a first byte:
  // the last 1 of "aé" takes both bytes of "é".
  while (i > 0 && seen < count) {
    --i;
    if (!continuation(text[i])) ++seen;
  }
  return std::string(text.substr(i));
}

void take_agent_event(AgentLog& log, std::string_view line) {
  // Parsing with exceptions off turns a malformed line into a value that is not an object, so it
  // is skipped like a blank one.
  base::Json event = base::Json::parse(base::trim_white_space(line), nullptr, false);
  if (!event.is_object()) return;
  const base::Json* type_value = base::member(event, "type");
  if (type_value == nullptr || !type_value->is_string()) return;
  const std::string& type = type_value->get_ref<const std::string&>();
  if (type == "system") {
    if (json_text(event, "subtype") != "init") return;
    const base::Json* session = base::member(event, "session_id");
    const base::Json* cwd = base::member(event, "cwd");
    // Each init event replaces both fields, clearing one that it does not carry.
    log.agent_session = session != nullptr && session->is_string() ? std::optional(session->get<std::string>()) : std::nullopt;
    log.cwd = cwd != nullptr && cwd->is_string() ? std::optional(cwd->get<std::string>()) : std::nullopt;
  } else if (type == "assistant") {
    for (const base::Json& item : message_content(event)) {
      std::string kind = json_text(item, "type");
      if (kind == "tool_use") {
        take_tool_use(log, item);
      } else if (kind == "text") {
        std::string text = json_text(item, "text");
        std::string_view trimmed = base::trim_white_space(text);
        // The latest text that is not blank wins, cut to 4000 characters.
        if (!trimmed.empty()) log.last_text = first_chars(trimmed, 4000);
      }
    }
  } else if (type == "user") {
    for (const base::Json& item : message_content(event))
      if (json_text(item, "type") == "tool_result") take_tool_result(log, item);
  } else if (type == "result") {
    take_result(log, event);
  }
}

}  // namespace dovrik::computer::code
