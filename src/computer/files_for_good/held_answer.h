#pragma once
// Acts that cannot be undone: the held answer that asks for the member's sign-off, and the gate of a press.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/signoffs/accept_signoff.h"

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

// The press document's text: {class, press {kind "control", label}, site, window}.
std::string draw_press(const Classes& pending, std::string_view label, std::string_view app_name,
                       std::string_view window_title);
// "<|handle|>:<first 32 hex digits of SHA-256(title \n label)>".
std::string press_doc_id(std::int64_t window_handle, std::string_view window_title, std::string_view label);

struct PressToGate {
  std::string app_name;        // the display name, or the act's `app` trimmed when it is not running
  std::int64_t window_handle;  // 0 when the app is not running
  std::string window_title;    // empty when the listing gives none
  std::string label;
};

// None: the press goes on. Otherwise the held answer the act answers with, pressing nothing. `signoff` is
// the one beside the act's arguments (see signoffs::act_signoff).
std::optional<base::Json> gate_press(signoffs::UsedSignoffIds& used, const base::Json& arguments,
                                     const base::Json* signoff, const PressToGate& press, const Classes& classes);

}  // namespace dovrik::computer::files_for_good
