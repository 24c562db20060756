#pragma once
// The sign-off gate of a press in another app that cannot be taken back.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "computer/files_for_good/held_answer.h"
#include "computer/signoffs/accept_signoff.h"

namespace dovrik::computer::files_for_good {

// The document id of a press: the window handle's absolute value, ":", and 32 hex digits of SHA-256 over the
// title, a line feed and the label.
std::string press_doc_id(std::int64_t window, std::string_view title, std::string_view label);

// Nothing when the press may go on (no class the member wants to be asked about, or a new sign-off of exactly
// this press); else the held answer. `arguments` are the act's, `signoff` its top-level sign-off.
std::optional<base::Json> gate_press(signoffs::UsedSignoffIds& used, const base::Json& arguments,
                                     const base::Json* signoff, std::string_view app, std::int64_t window,
                                     std::string_view title, std::string_view label, const Classes& classes);

}  // namespace dovrik::computer::files_for_good
