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
#include "shell/app.h"
#include "shell/command_channel.h"

namespace dovrik::shell {

using TextMap = std::map<std::string, std::string>;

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
std::string type_mismatch(const base::Json& value, std::string_view expected);

template <class T>
struct Convert;

template <>
struct Convert<std::string> {
  static std::expected<std::string, std::string> from(const base::Json& v) {
    if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
    return v.get<std::string>();
  }
};
template <>
struct Convert<bool> {
  static std::expected<bool, std::string> from(const base::Json& v) {
    if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
    return v.get<bool>();
  }
};
template <>
struct Convert<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> from(const base::Json& v);
};
template <>
struct Convert<std::vector<std::string>> {
  static std::expected<std::vector<std::string>, std::string> from(const base::Json& v);
};
template <>
struct Convert<TextMap> {
  static std::expected<TextMap, std::string> from(const base::Json& v);
};
template <class T>
struct Convert<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> from(const base::Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = Convert<T>::from(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
std::expected<T, std::string> read(const Invocation& inv, const Arg<T>& wanted) {
  if (std::holds_alternative<Bytes>(inv.payload))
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
    if (!converted) return std::unexpected(invalid_args(wanted.key, inv.command, converted.error()));
    return converted;
  }
}

inline std::expected<App, std::string> read(const Invocation& inv, const AppHandle&) { return inv.app; }

inline std::expected<std::shared_ptr<Window>, std::string> read(const Invocation& inv,
                                                                        const CallingWindow&) {
  return inv.window;
}

std::string state_missing(std::string_view key, std::string_view command);

template <class S>
std::expected<std::shared_ptr<S>, std::string> read(const Invocation& inv, const State<S>& wanted) {
  if (auto s = inv.app.state<S>()) return s;
  return std::unexpected(state_missing(wanted.key, inv.command));
}

}  // namespace dovrik::shell
