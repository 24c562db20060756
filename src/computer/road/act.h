#pragma once
// An act as the server handed it out, read once from the poll answer, and the readers of its arguments.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace dovrik::computer::road {

using base::Json;

struct Act {
  std::string call_id;               // empty when absent or not a text; never checked
  Json nonce;                        // as received, any value; null when absent
  std::string name;                  // empty when absent or not a text, which no act row matches
  Json arguments = Json::object();   // an object; anything else reads as an act without arguments
  std::optional<Json> signoff;       // the member's sign-off, when the act carries one
  std::string by;                    // who works in the app, for the working frame

  Act() = default;
  // Takes the act's JSON as the server sent it; its texts are moved, not copied.
  Act(Json received);  // NOLINT(google-explicit-constructor): acts are handed around as received

  // The nonce's text when it is a text, else empty.
  std::string nonce_text() const;
  // The argument's value as sent; null when absent.
  const Json* argument(std::string_view key) const { return base::member(arguments, key); }
};

// How an act's arguments are read. A value of another type reads as a missing one: acts never fail
// on their argument types (the commands do, so their `Arg` readers are not these).
namespace arg {
// The text; empty when missing or not a text.
struct Text {
  std::string_view key;
};
// The text with Unicode white space removed at both ends; empty when missing or not a text.
struct Trimmed {
  std::string_view key;
};
// True only for the JSON value true.
struct Flag {
  std::string_view key;
};
// Whether the key is there at all; null counts as there.
struct Has {
  std::string_view key;
};
// The value as sent; null when missing.
struct Value {
  std::string_view key;
};
}  // namespace arg

std::string read(const Act& act, arg::Text wanted);
std::string read(const Act& act, arg::Trimmed wanted);
bool read(const Act& act, arg::Flag wanted);
bool read(const Act& act, arg::Has wanted);
Json read(const Act& act, arg::Value wanted);

}  // namespace dovrik::computer::road
