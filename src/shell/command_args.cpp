/*
 * Turns JSON values into the C++ types a command asks for and words the refusals when that fails.
 * The converters check the JSON type without coercing, and a list or map is refused at its first
 * bad item. The read templates in the header call them and put the key and command around the
 * reason.
 */
#include "shell/command_args.h"

#include <limits>

#include "base/try.h"

namespace dovrik::shell {

// An integer 5 where a string is wanted gives: invalid type: integer `5`, expected a string.
base::Refusal type_mismatch(const base::Json& v, std::string_view expected) {
  std::string what;
  switch (v.type()) {
    case base::Json::value_t::null: what = "null"; break;
    case base::Json::value_t::boolean: what = fmt::format("boolean `{}`", v.get<bool>()); break;
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned: what = fmt::format("integer `{}`", base::to_compact(v)); break;
    case base::Json::value_t::number_float: what = fmt::format("floating point `{}`", base::to_compact(v)); break;
    case base::Json::value_t::string: what = fmt::format("string {}", base::to_compact(v)); break;
    case base::Json::value_t::array: what = "sequence"; break;
    default: what = "map"; break;
  }
  return base::Refusal(fmt::format("invalid type: {}, expected {}", what, expected));
}

Read<std::uint32_t> Convert<std::uint32_t>::from(const base::Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // 4294967295 still fits; 4294967296 would become 0 in the cast, so it falls to the invalid
    // value refusal below, as -1 does. A float such as 1.5 ends as a type mismatch.
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer())
    return std::unexpected(
        base::Refusal(fmt::format("invalid value: integer `{}`, expected u32", base::to_compact(v))));
  return std::unexpected(type_mismatch(v, "u32"));
}

Read<std::vector<std::string>> Convert<std::vector<std::string>>::from(const base::Json& v) {
  if (!v.is_array()) return std::unexpected(type_mismatch(v, "a sequence"));
  std::vector<std::string> out;
  // A refusal names the bad item's type but not its position; an empty array gives an empty list.
  for (const auto& item : v) {
    DOVRIK_TRY(text, Convert<std::string>::from(item));
    out.push_back(std::move(*text));
  }
  return out;
}

Read<TextMap> Convert<TextMap>::from(const base::Json& v) {
  if (!v.is_object()) return std::unexpected(type_mismatch(v, "a map"));
  TextMap out;
  for (const auto& [key, value] : v.items()) {
    DOVRIK_TRY(text, Convert<std::string>::from(value));
    out.emplace(key, std::move(*text));
  }
  return out;
}

base::Refusal invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return base::Refusal(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

base::Refusal state_missing(std::string_view key, std::string_view command) {
  return base::Refusal(fmt::format("state not managed for field `{}` on command `{}`", key, command));
}

}  // namespace dovrik::shell
