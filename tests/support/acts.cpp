/*
 * Builds the JSON of acts and sign-offs: `act_of` makes a bare act, and `with_call_id` rebuilds it
 * with its call id and nonce.
 */
#include "support/acts.h"

namespace dovrik::testing {

base::Json act_of(const std::string& name, const base::Json& arguments, std::optional<base::Json> signoff) {
  base::Json act = {{"name", name}, {"arguments", arguments}};
  if (signoff) act["signoff"] = std::move(*signoff);
  return act;
}

base::Json with_call_id(base::Json act, const std::string& call_id) {
  base::Json nonce = act.contains("nonce") ? act["nonce"] : base::Json("n-" + call_id);
  base::Json called = {{"call_id", call_id}, {"nonce", std::move(nonce)}};
  // An id the act already carried is skipped, or it would overwrite the new one.
  for (auto& [key, value] : act.items())
    if (key != "call_id" && key != "nonce") called[key] = std::move(value);
  return called;
}

base::Json signoff_of(const base::Json& held, const std::string& id) {
  return {{"hash", held["held"]["hash"]}, {"doc", held["held"]["doc"]}, {"id", id}};
}

}  // namespace dovrik::testing
