#pragma once
// The one line the member reads before an approval key signs an act off.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"

namespace dovrik::approval_key {

inline constexpr std::string_view kCannotWord = "not an act this app can word";

// A short lower-case sentence naming what is approved and where, cleaned of control and invisible
// formatting characters and cut to 140 characters; or the refusal above.
std::expected<std::string, base::Refusal> word_act(const base::Json& act);

// Drops C0/C1 controls and the invisible formatting characters that could make a prompt read other than
// it signs, then keeps at most `limit` characters.
std::string clean_prompt(std::string_view sentence, std::size_t limit = 140);

}  // namespace dovrik::approval_key
