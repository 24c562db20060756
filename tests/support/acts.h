#pragma once
// Acts as the server hands them out, and the member's sign-offs of held ones.
#include <optional>
#include <string>

#include "base/json.h"

namespace dovrik::testing {

// An act of `name` with its arguments, and the member's sign-off beside them when given.
base::Json act_of(const std::string& name, const base::Json& arguments = base::Json::object(),
                  std::optional<base::Json> signoff = std::nullopt);
// The act with its call id, and the nonce "n-<call id>" unless it carries one.
base::Json with_call_id(base::Json act, const std::string& call_id);

// The sign-off the member gives a held answer, under the sign-off's own id.
base::Json signoff_of(const base::Json& held, const std::string& id);

}  // namespace dovrik::testing
