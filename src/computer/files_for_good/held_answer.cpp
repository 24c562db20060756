/*
 * Picks the classes of an act that must wait for the member, and builds the JSON answer that
 * reports them. A caller filters first and passes what is left in as the pending classes. No state
 * is kept.
 */
#include "computer/files_for_good/held_answer.h"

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
  // Hashes the same bytes that are sent as the drawing, so the two fields can be checked against
  // each other.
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

// An empty list matches no class, so nothing is held.
Classes unapproved_classes(const Classes& classes, const Json& arguments) {
  const Json* approvals = base::member(arguments, "approvals");
  if (approvals == nullptr || !approvals->is_array()) return classes;
  Classes pending;
  for (const auto& c : classes)
    for (const auto& a : *approvals)
      if (a.is_string() && a.get_ref<const std::string&>() == c) {
        pending.push_back(c);
        // A name repeated in the list still adds its class once.
        break;
      }
  return pending;
}

}  // namespace dovrik::computer::files_for_good
