#pragma once
// Strict JSON reading and compact writing over nlohmann-json.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dovrik::base {

using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;
};

// Reads one JSON value and nothing after it but JSON white space. Refused: a leading byte-order mark,
// a key repeated in one object, and nesting deeper than `max_depth` (the top-level value is level 1).
// Numbers keep their kind: integers stay integers, anything with a fraction or exponent is a float.
std::expected<Json, JsonError> parse_json_strict(std::string_view text, int max_depth = 127);
// The same for a text the caller gives up: its longest text value, when it fills at least half the text, is
// decoded where it stands and keeps the text's memory, so a large body that is mostly one text is held once.
std::expected<Json, JsonError> parse_json_strict_taking(std::string text, int max_depth = 127);

// Compact text with members in insertion order; invalid UTF-8 in texts is replaced, never thrown on.
std::string to_compact(const Json& value);
// Two-space indented text.
std::string to_pretty(const Json& value);

// Typed reads that never throw.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> text_member(const Json& object, std::string_view key);

}  // namespace dovrik::base
