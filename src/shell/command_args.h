#pragma once
// Reading a command's arguments in order: JSON arguments by key and type, and what the shell injects
// (the application handle, the calling window, a managed state).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/refusal.h"
#include "base/try.h"
#include "shell/app.h"
#include "shell/command_channel.h"

namespace dovrik::shell {

using TextMap = std::map<std::string, std::string>;

// A value read, or why the call fails; the refusal leaves as the call's error text.
template <class T>
using Read = std::expected<T, base::Refusal>;

// A JSON argument: T is std::string, bool, std::uint32_t, std::vector<std::string>, TextMap, or an optional
// of one of them (absent or null gives none).
template <class T>
struct Arg {
  using type = T;
  std::string_view key;
};
struct AppHandle {
  using type = App;
  std::string_view key;
};
struct CallingWindow {
  using type = std::shared_ptr<Window>;
  std::string_view key;
};
template <class S>
struct State {
  using type = std::shared_ptr<S>;
  std::string_view key;
};

// The JSON reader's description of a value that is not of the wanted type.
base::Refusal type_mismatch(const base::Json& value, std::string_view expected);

template <class T>
struct Convert;

template <>
struct Convert<std::string> {
  static Read<std::string> from(const base::Json& v) {
    if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
    return v.get<std::string>();
  }
};
template <>
struct Convert<bool> {
  static Read<bool> from(const base::Json& v) {
    if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
    return v.get<bool>();
  }
};
template <>
struct Convert<std::uint32_t> {
  static Read<std::uint32_t> from(const base::Json& v);
};
template <>
struct Convert<std::vector<std::string>> {
  static Read<std::vector<std::string>> from(const base::Json& v);
};
template <>
struct Convert<TextMap> {
  static Read<TextMap> from(const base::Json& v);
};
template <class T>
struct Convert<std::optional<T>> {
  static Read<std::optional<T>> from(const base::Json& v) {
    if (v.is_null()) return std::optional<T>();
    DOVRIK_TRY(inner, Convert<T>::from(v));
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

base::Refusal invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
Read<T> read(const shell::Invocation& inv, const Arg<T>& wanted) {
  if (std::holds_alternative<shell::Bytes>(inv.payload))
    return std::unexpected(invalid_args(
        wanted.key, inv.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", inv.command,
                    wanted.key)));
  const base::Json* value = base::member(std::get<base::Json>(inv.payload), wanted.key);
  if (value == nullptr) {
    if constexpr (is_optional<T>) return T();
    else
      return std::unexpected(
          invalid_args(wanted.key, inv.command, fmt::format("command {} missing required key {}", inv.command, wanted.key)));
  } else {
    auto converted = Convert<T>::from(*value);
    if (!converted) return std::unexpected(invalid_args(wanted.key, inv.command, converted.error().sentence));
    return converted;
  }
}

inline Read<shell::App> read(const shell::Invocation& inv, const AppHandle&) { return inv.app; }

inline Read<std::shared_ptr<shell::Window>> read(const shell::Invocation& inv, const CallingWindow&) {
  return inv.window;
}

base::Refusal state_missing(std::string_view key, std::string_view command);

template <class S>
Read<std::shared_ptr<S>> read(const shell::Invocation& inv, const State<S>& wanted) {
  if (auto s = inv.app.state<S>()) return s;
  return std::unexpected(state_missing(wanted.key, inv.command));
}

}  // namespace dovrik::shell
