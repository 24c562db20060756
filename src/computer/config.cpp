/*
 * Turns the settings into the text of computer.json and back, with a rule of its own for each kind
 * of value. Reading parses the text, then sends each known value through read_field, which picks
 * the rule by the key's place in kKeys; the first fault ends the reading, so no half-filled Config
 * is returned. Writing puts out the same ten keys in a fixed layout. The pairing token alone
 * changes form on the way: sealed and base64-encoded when written, opened when read.
 */
#include "computer/config.h"

#include <array>
#include <string_view>

#include "base/encoding.h"
#include "base/json.h"

namespace dovrik::computer {
namespace {

using base::Json;
using Error = std::unexpected<ConfigFault>;
template <class T>
using Read = std::expected<T, ConfigFault>;

Error fault(std::string message) { return Error(ConfigFault{std::move(message)}); }

// The order is a contract: the cases of read_field, the check for index 3 in read_config and the
// array form of the file all go by position. A new key belongs at the end, with its own case and a
// line in serialize_config.
constexpr std::array<std::string_view, 10> kKeys = {"schema",  "enabled",    "folders", "never_apps", "pairing",
                                                    "machine", "finder_off", "servers", "coding",     "coding_full"};

// Goes through the JSON writer for its quotes and escapes; a path such as C:\a has to be written
// as "C:\\a".
std::string json_text(std::string_view text) { return base::to_compact(Json(std::string(text))); }

Read<void> read_field(std::size_t index, const Json& v, Config& c, platform::DataProtection& protection);

Read<std::vector<std::string>> read_list(const Json& v, std::string_view key) {
  if (!v.is_array()) return fault("invalid type: expected a sequence of texts for `" + std::string(key) + "`");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One item of another type fails the whole list, and with it the whole file.
    if (!item.is_string()) return fault("invalid type: expected a text in `" + std::string(key) + "`");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Read<bool> read_flag(const Json& v, std::string_view key) {
  if (!v.is_boolean()) return fault("invalid type: expected a boolean for `" + std::string(key) + "`");
  return v.get<bool>();
}

// Takes a token in either form: text that decodes and unprotects gives the clear token, and
// anything else is returned as stored, so a token kept in the clear still reads.
std::string open_token(const std::string& stored, platform::DataProtection& protection) {
  if (auto sealed = base::base64_decode(stored); sealed && !sealed->empty())
    if (auto clear = protection.unprotect(*sealed)) return *clear;
  return stored;
}

Read<std::optional<Pairing>> read_pairing(const Json& v, platform::DataProtection& protection) {
  // Null is the written form of an unpaired computer, not a fault.
  if (v.is_null()) return std::optional<Pairing>{};
  Pairing p;
  // Runs in step with `names` below; the array form is read in this same order.
  std::array<std::string*, 3> slots = {&p.token, &p.api, &p.user};
  constexpr std::array<std::string_view, 3> names = {"token", "api", "user"};
  if (v.is_array()) {
    if (v.size() != 3)
      return fault("invalid length " + std::to_string(v.size()) + ", expected struct Pairing with 3 elements");
    for (std::size_t i = 0; i < 3; ++i) {
      if (!v[i].is_string()) return fault("invalid type: expected a text for `" + std::string(names[i]) + "`");
      *slots[i] = v[i].get<std::string>();
    }
  } else if (v.is_object()) {
    for (std::size_t i = 0; i < 3; ++i) {
      auto it = v.find(std::string(names[i]));
      // All three members are required, while further ones in the object are passed over.
      if (it == v.end()) return fault("missing field `" + std::string(names[i]) + "`");
      if (!it->is_string()) return fault("invalid type: expected a text for `" + std::string(names[i]) + "`");
      *slots[i] = it->get<std::string>();
    }
  } else {
    return fault("invalid type: expected struct Pairing");
  }
  p.token = open_token(p.token, protection);
  return p;
}

Read<void> read_field(std::size_t index, const Json& v, Config& c, platform::DataProtection& protection) {
  std::string_view key = kKeys[index];
  auto list_into = [&](std::vector<std::string>& into) -> Read<void> {
    auto l = read_list(v, key);
    // The fault is wrapped anew because a Read of a list and a Read<void> are different types.
    if (!l) return Error(l.error());
    into = std::move(*l);
    return {};
  };
  auto flag_into = [&](bool& into) -> Read<void> {
    auto f = read_flag(v, key);
    if (!f) return Error(f.error());
    into = *f;
    return {};
  };
  switch (index) {
    case 0:
      // Negative numbers and fractions stop here, -1 and 1.5 alike; a whole number passes whether
      // the parser holds it as signed or unsigned.
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return fault("invalid type: expected u32 for `schema`");
      // 4294967295 is the last value taken. Without this check the cast below would turn
      // 4294967296 into 0.
      if (v.get<std::uint64_t>() > 0xFFFFFFFFull) return fault("invalid value: expected u32 for `schema`");
      c.schema = static_cast<std::uint32_t>(v.get<std::uint64_t>());
      return {};
    case 1: return flag_into(c.enabled);
    case 2: return list_into(c.folders);
    case 3: return list_into(c.never_apps);
    case 4: {
      auto p = read_pairing(v, protection);
      if (!p) return Error(p.error());
      c.pairing = std::move(*p);
      return {};
    }
    case 5:
      if (!v.is_string()) return fault("invalid type: expected a text for `machine`");
      c.machine = v.get<std::string>();
      return {};
    case 6: return flag_into(c.finder_off);
    case 7: return list_into(c.servers);
    case 8: return list_into(c.coding);
    // Stands for index 9, the one value left, as both callers stay below the size of kKeys.
    default: return list_into(c.coding_full);
  }
}

// Writes one item to a line, four spaces in, with a comma after each but the last; an empty list
// stays on the key's line as [].
void write_list(std::string& out, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    " + json_text(items[i]);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out += "  ]";
}

}  // namespace

Read<Config> read_config(std::string_view bytes, platform::DataProtection& protection) {
  auto parsed = base::parse_json_strict(bytes, 127);
  if (!parsed) return fault(parsed.error().message);
  const Json& root = *parsed;
  Config c;
  // The array form goes by position and may be short: [1, true] sets schema and enabled and leaves
  // the other fields at their defaults.
  if (root.is_array()) {
    if (root.size() > kKeys.size())
      return fault("invalid length " + std::to_string(root.size()) + ", expected struct Config with 10 elements");
    for (std::size_t i = 0; i < root.size(); ++i)
      if (auto r = read_field(i, root[i], c, protection); !r) return Error(r.error());
    return c;
  }
  if (!root.is_object()) return fault("invalid type: expected struct Config");
  bool seen_apps = false;
  for (auto it = root.begin(); it != root.end(); ++it) {
    std::string key = it.key();
    // Both names lead to the same field, so an object that holds both is refused at index 3
    // instead of one list silently replacing the other.
    if (key == "denied_apps") key = "never_apps";
    // A key that matches none is passed over without a fault. It is gone after the next save,
    // since serialize_config writes only its own ten.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] != key) continue;
      if (i == 3) {
        if (seen_apps) return fault("duplicate field `never_apps`");
        seen_apps = true;
      }
      if (auto r = read_field(i, it.value(), c, protection); !r) return Error(r.error());
    }
  }
  return c;
}

Read<std::string> serialize_config(const Config& c, platform::DataProtection& protection) {
  std::string out = "{\n";
  out += "  \"schema\": " + std::to_string(c.schema) + ",\n";
  out += std::string("  \"enabled\": ") + (c.enabled ? "true" : "false") + ",\n";
  out += "  \"folders\": ";
  write_list(out, c.folders);
  out += ",\n  \"never_apps\": ";
  write_list(out, c.never_apps);
  out += ",\n  \"pairing\": ";
  if (!c.pairing) {
    out += "null";
  } else {
    auto sealed = protection.protect(c.pairing->token);
    // No text is returned in this case, so change_settings has nothing to write and the token does
    // not reach the file in the clear.
    if (!sealed) return fault("the token could not be protected: " + sealed.error().sentence);
    out += "{\n    \"token\": " + json_text(base::base64_encode(*sealed)) + ",\n";
    out += "    \"api\": " + json_text(c.pairing->api) + ",\n";
    out += "    \"user\": " + json_text(c.pairing->user) + "\n  }";
  }
  out += ",\n  \"machine\": " + json_text(c.machine) + ",\n";
  out += std::string("  \"finder_off\": ") + (c.finder_off ? "true" : "false") + ",\n";
  out += "  \"servers\": ";
  write_list(out, c.servers);
  out += ",\n  \"coding\": ";
  write_list(out, c.coding);
  out += ",\n  \"coding_full\": ";
  write_list(out, c.coding_full);
  out += "\n}";
  return out;
}

}  // namespace dovrik::computer
