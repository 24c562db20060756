#pragma once
// Which irreversible classes a press in another app belongs to, from its label and, when the label leaves
// it open, the texts of the window around it.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/files_for_good/held_answer.h"

namespace dovrik::computer::files_for_good {

// Splits at Unicode white space, joins with single spaces and lower-cases fully.
std::string normalise_text(std::string_view text);

// Any phrase occurring in the normalised `text`: as a plain substring for scripts written without spaces,
// else with no letter or digit right before or after it.
bool has_any_phrase(std::span<const std::string_view> phrases, std::string_view text);

// A digit and a currency sign or code anywhere in the normalised `text`.
bool mentions_price(std::string_view text);

// The normalised texts of a control listing ({window, elements: [{name, value, description, title}]}).
std::string window_context(const base::Json& listing);

// The classes in the order pays, signs_up, agrees, closes, erases. `read_listing` gives the app's control
// listing; it is called at most once, and only when the label alone leaves the press open.
Classes classify_press(std::string_view label, const std::function<base::Json()>& read_listing);

}  // namespace dovrik::computer::files_for_good
