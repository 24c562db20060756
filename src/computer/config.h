#pragma once
// The member's settings and their file, computer.json.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_protection.h"

namespace dovrik::computer {

struct Pairing {
  std::string token;
  std::string api;
  std::string user;
  bool operator==(const Pairing&) const = default;
};

struct Config {
  std::uint32_t schema = 0;
  bool enabled = false;
  std::vector<std::string> folders;
  std::vector<std::string> never_apps;
  std::optional<Pairing> pairing;
  std::string machine;
  bool finder_off = false;
  std::vector<std::string> servers;
  std::vector<std::string> coding;
  std::vector<std::string> coding_full;
  bool operator==(const Config&) const = default;
};

// Why the settings file does not read, or its text could not be made. It never reaches an answer: the start
// and the settings changes only log it.
struct ConfigFault {
  std::string message;
};

// The strict reader: the object form or the short array form; the token turned back with the data
// protection, or taken as it stands when it does not turn back (a token kept in clear text).
std::expected<Config, ConfigFault> read_config(std::string_view bytes, platform::DataProtection& protection);

// The exact file text, two-space indent, no line break at the end; the token stored protected.
// Fails only when the token cannot be protected.
std::expected<std::string, ConfigFault> serialize_config(const Config& config, platform::DataProtection& protection);

}  // namespace dovrik::computer
