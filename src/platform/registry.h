#pragma once
// The registry keys the program reads and writes (the uninstall keys, the member's fonts key), each named
// by its full path such as "HKEY_CURRENT_USER\Software\Microsoft\Windows NT\CurrentVersion\Fonts".
// Key and value names compare without regard to ASCII case, as the system's own keys do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace dovrik::platform {

// A text value (REG_SZ, or REG_EXPAND_SZ when `expandable`) or a number (REG_DWORD / REG_QWORD).
struct RegistryText {
  std::string text;
  bool expandable = false;
};
using RegistryData = std::variant<RegistryText, std::uint64_t>;

struct RegistryValue {
  std::string name;
  RegistryData data;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // The names of the key's subkeys in the key's own order; none when the key is not there or unreadable.
  virtual std::optional<std::vector<std::string>> subkeys(std::string_view key) const = 0;
  // The key's values in the key's own order; none when the key is not there or unreadable.
  virtual std::optional<std::vector<RegistryValue>> values(std::string_view key) const = 0;
  // Sets a text value, making the key when it is missing.
  virtual std::error_code set_text(std::string_view key, std::string_view name, std::string_view text) = 0;
  // Deletes one value; a value that is not there is no error.
  virtual std::error_code delete_value(std::string_view key, std::string_view name) = 0;
};

// The value of that name in a key's values (ASCII case ignored), or none.
const RegistryValue* find_registry_value(const std::vector<RegistryValue>& values, std::string_view name);

}  // namespace dovrik::platform
