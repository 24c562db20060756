#pragma once
// Acts that cannot be undone: the held answer that asks for the member's sign-off.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace dovrik::computer::files_for_good {

using Classes = std::vector<std::string>;

// {success false, error "held", receipt, record {act, subject, changed false[, reason]}, held {class, drawing,
// hash, doc}}: every act that waits for the member's sign-off answers so.
base::Json held_answer(const Classes& pending, std::string_view drawing, std::string_view doc_id,
                       std::string_view receipt, std::string_view act_word, std::string_view subject,
                       std::optional<std::string_view> reason = std::nullopt);

// The classes, in order, the member wants to be asked about: those `approvals` names, or all of them when
// `approvals` is missing or not a list.
Classes unapproved_classes(const Classes& classes, const base::Json& arguments);

}  // namespace dovrik::computer::files_for_good
