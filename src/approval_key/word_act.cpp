/*
 * Turns the JSON of an act into one readable sentence. The first word of the act's class and
 * whichever of four nested objects is found first choose a fixed phrase, and text fields of that
 * object fill its gaps. The finished sentence then goes through the character filter, so the
 * values taken from the act are filtered and counted together with the fixed words. An act that
 * matches no phrase yields a refusal rather than a vague line.
 */
#include "approval_key/word_act.h"

#include <unicode/utf8.h>

#include <optional>

#include <fmt/format.h>

#include "base/refusal.h"

namespace dovrik::approval_key {
namespace {

using base::Json;

// A text field of the act, or the empty text when it is missing or holds another type: the line still reads.
std::string text_of(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return {};
  const Json* v = base::member(*object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Null for a missing key and for a value of another type alike, so an act with "change": null goes
// on to be tried as "ahead".
const Json* object_of(const Json& act, std::string_view key) {
  if (!act.is_object()) return nullptr;
  const Json* v = base::member(act, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// Just the first entry counts: ["pays", "agrees"] gives "pays". The emptiness test has to come
// before the [0] access.
std::string class_word(const Json& act) {
  if (!act.is_object()) return {};
  const Json* c = base::member(act, "class");
  if (c == nullptr || !c->is_array() || c->empty() || !(*c)[0].is_string()) return {};
  return (*c)[0].get<std::string>();
}

// Covers the C0 and C1 controls with DEL, zero-width characters and direction marks, bidirectional
// embeddings, overrides and isolates, and the byte order mark. Tab and newline are among them.
bool is_invisible(UChar32 c) {
  return (c >= 0x0000 && c <= 0x001F) || (c >= 0x007F && c <= 0x009F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// The order of the tests matters: a "change" or "ahead" object whose word is unknown ends the
// search with no sentence, even if a later object is present.
std::optional<std::string> fill(const Json& act) {
  const std::string word = class_word(act);
  if (const Json* change = object_of(act, "change")) {
    // Tested before the class word, so adding a key is worded the same way whatever class the act
    // carries.
    if (text_of(change, "setting") == "keys.add")
      return fmt::format("add {} as a device that approves", text_of(change, "label"));
    if (word == "pays") return "stop asking before paying";
    if (word == "agrees") return "stop asking before accepting terms";
    if (word == "closes") return "stop asking before deleting an account";
    if (word == "signs_up") return "stop asking before creating an account";
    return std::nullopt;
  }
  if (const Json* ahead = object_of(act, "ahead")) {
    std::string site = text_of(ahead, "site");
    if (word == "signs_up") return fmt::format("create an account at {}", site);
    if (word == "agrees") return fmt::format("accept terms at {}", site);
    if (word == "pays") {
      // May be null; text_of accepts that and gives empty texts. With amount "20", currency "EUR"
      // and site "shop.example" the line reads "pay up to 20 EUR at shop.example".
      const Json* up_to = base::member(*ahead, "up_to");
      return fmt::format("pay up to {} {} at {}", text_of(up_to, "amount"), text_of(up_to, "currency"), site);
    }
    return std::nullopt;
  }
  // The class word plays no part here; the tool and server names alone make the sentence.
  if (const Json* call = object_of(act, "call"))
    return fmt::format("approve {} on {}", text_of(call, "tool"), text_of(call, "server"));
  if (const Json* drawing = object_of(act, "drawing")) {
    std::string site = text_of(drawing, "site");
    std::string program = text_of(drawing, "program");
    if (word == "pays") return fmt::format("pay at {}", site);
    if (word == "erases") return fmt::format("delete {} for good", site);
    if (word == "agrees") return fmt::format("accept terms at {}", site);
    if (word == "closes") return fmt::format("close an account at {}", site);
    if (word == "removes") return fmt::format("remove {}", program);
    if (word == "installs") return fmt::format("install {}", program);
    if (word == "signs_up") return fmt::format("create an account at {}", site);
  }
  return std::nullopt;
}

}  // namespace

// The limit counts code points that are kept, not bytes, and dropped characters use up none of it:
// with limit 3, "a", U+200B, "bcd" becomes "abc".
std::string clean_prompt(std::string_view sentence, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(sentence.data());
  int32_t len = static_cast<int32_t>(sentence.size());
  int32_t i = 0;
  while (i < len && kept < limit) {
    int32_t start = i;
    UChar32 c;
    // Moves i past one whole code point, or past an ill-formed sequence with c negative, so the
    // loop always advances.
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // JSON texts are valid UTF-8; this only guards odd callers
      ++kept;
      continue;
    }
    if (is_invisible(c)) continue;
    // Copies the original bytes from start to i, so a multi-byte character is kept whole or not at
    // all.
    out.append(sentence.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++kept;
  }
  return out;
}

std::expected<std::string, base::Refusal> word_act(const base::Json& act) {
  auto sentence = fill(act);
  if (!sentence) return std::unexpected(base::Refusal(kCannotWord));
  return clean_prompt(*sentence);
}

}  // namespace dovrik::approval_key
