#include "computer/files_for_good/held_answer.h"

#include <fmt/format.h>

#include "base/digest.h"

namespace dovrik::computer::files_for_good {

using base::Json;

Json held_answer(const Classes& pending, std::string_view drawing, std::string_view doc_id, std::string_view receipt,
                 std::string_view act_word, std::string_view subject, std::optional<std::string_view> reason) {
  Json record = Json::object();
  record["act"] = act_word;
  record["subject"] = subject;
  record["changed"] = false;
  if (reason) record["reason"] = *reason;
  Json held = Json::object();
  held["class"] = pending;
  held["drawing"] = drawing;
  held["hash"] = base::sha256_hex(drawing);
  held["doc"] = doc_id;
  Json answer = Json::object();
  answer["success"] = false;
  answer["error"] = "held";
  answer["receipt"] = receipt;
  answer["record"] = std::move(record);
  answer["held"] = std::move(held);
  return answer;
}

Classes unapproved_classes(const Classes& classes, const Json& arguments) {
  const Json* approvals = base::member(arguments, "approvals");
  if (approvals == nullptr || !approvals->is_array()) return classes;
  Classes pending;
  for (const auto& c : classes)
    for (const auto& a : *approvals)
      if (a.is_string() && a.get_ref<const std::string&>() == c) {
        pending.push_back(c);
        break;
      }
  return pending;
}

std::string draw_press(const Classes& pending, std::string_view label, std::string_view app_name,
                       std::string_view window_title) {
  Json press = Json::object();
  press["kind"] = "control";
  press["label"] = label;
  Json doc = Json::object();
  doc["class"] = pending;
  doc["press"] = std::move(press);
  doc["site"] = app_name;
  doc["window"] = window_title;
  return signoffs::draw_document(doc);
}

std::string press_doc_id(std::int64_t window_handle, std::string_view window_title, std::string_view label) {
  // The most negative handle has no positive twin as a signed value.
  std::uint64_t magnitude = window_handle < 0 ? ~static_cast<std::uint64_t>(window_handle) + 1
                                              : static_cast<std::uint64_t>(window_handle);
  std::string titled = std::string(window_title) + "\n" + std::string(label);
  return fmt::format("{}:{}", magnitude, base::sha256_hex(titled).substr(0, 32));
}

std::optional<Json> gate_press(signoffs::UsedSignoffIds& used, const Json& arguments, const Json* signoff,
                               const PressToGate& press, const Classes& classes) {
  Classes pending = unapproved_classes(classes, arguments);
  if (pending.empty()) return std::nullopt;
  std::string drawing = draw_press(pending, press.label, press.app_name, press.window_title);
  std::string doc_id = press_doc_id(press.window_handle, press.window_title, press.label);
  if (signoffs::accept_signoff(used, signoff, drawing, doc_id)) return std::nullopt;
  return held_answer(pending, drawing, doc_id,
                     fmt::format("Pressing \u201C{}\u201D in {} waits for the member's approval; nothing was pressed.",
                                 press.label, press.app_name),
                     "press", press.app_name);
}

}  // namespace dovrik::computer::files_for_good
