/*
 * Answers registry reads and edits from a JSON object of key paths. The public calls hold mutex_,
 * have load() read the file afresh and work on that copy; edits hand the copy to save(), so
 * nothing is cached between calls. A load that fails ends an edit before save(), which leaves the
 * file as it was. load() and save() take no lock themselves, and one thread cannot lock a
 * std::mutex twice, so a public method must not call another.
 */
#include "platform/host/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/encoding.h"
#include "base/digest.h"
#include "base/refusal.h"
#include "base/text.h"
#include "platform/host/unique_fd.h"
#include "platform/host/whole_file.h"

namespace dovrik::platform::host {
namespace {

using base::Json;

std::error_code last_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

// "A\B" lies under "a" (ASCII case ignored); the rest after the separator, or none.
std::optional<std::string_view> below(std::string_view path, std::string_view key) {
  // For the key "a", "A\B" gives "B", while "A\" has size 2, which is not above 1 + 1, and gives
  // none. The size test has to come first because it keeps path[key.size()] in range.
  if (path.size() <= key.size() + 1 || path[key.size()] != '\\') return std::nullopt;
  if (!base::equal_ignoring_ascii_case(path.substr(0, key.size()), key)) return std::nullopt;
  return path.substr(key.size() + 1);
}

Json* stored_key(Json& store, std::string_view key) {
  for (auto& [path, values] : store.items())
    if (base::equal_ignoring_ascii_case(path, key)) return &values;
  return nullptr;
}

std::optional<RegistryData> read_data(const Json& value) {
  if (value.is_string()) return RegistryText{value.get<std::string>(), false};
  // A negative number fails this test and ends up as no data.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_object()) {
    auto expand = base::text_member(value, "expand");
    if (expand) return RegistryText{*expand, true};
  }
  return std::nullopt;  // a kind of value the program never reads
}

}  // namespace

std::expected<Json, std::error_code> JsonFileRegistry::load() const {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) {
    if (error) return std::unexpected(error);
    return Json::object();
  }
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(last_error());
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives, so it is tried again rather than
    // reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  auto parsed = base::parse_json_strict(text);
  // A bare value or an array at the top is an error too, since the callers look keys up in an
  // object.
  if (!parsed || !parsed->is_object()) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return std::move(*parsed);
}

std::error_code JsonFileRegistry::save(const Json& store) const {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return error;
  return replace_file_whole(file_, base::to_pretty(store));
}

std::optional<std::vector<std::string>> JsonFileRegistry::subkeys(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto store = load();
  if (!store) return std::nullopt;
  bool there = stored_key(*store, key) != nullptr;
  std::vector<std::string> names;
  for (const auto& [path, values] : store->items()) {
    auto rest = below(path, key);
    if (!rest) continue;
    // A path below the key proves the key exists even without an entry of its own. For "Soft", the
    // paths "Soft\App\One" and "soft\APP\Two" yield a single name, in the spelling met first.
    there = true;
    std::string_view name = rest->substr(0, rest->find('\\'));
    if (name.empty()) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || base::equal_ignoring_ascii_case(n, name);
    if (!seen) names.emplace_back(name);
  }
  if (!there) return std::nullopt;
  return names;
}

std::optional<std::vector<RegistryValue>> JsonFileRegistry::values(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto store = load();
  if (!store) return std::nullopt;
  std::vector<RegistryValue> out;
  Json* values = stored_key(*store, key);
  if (values == nullptr) {
    // A key that only has subkeys is there all the same.
    for (const auto& [path, v] : store->items())
      if (below(path, key)) return out;
    return std::nullopt;
  }
  // A key whose entry is not an object exists but has no values, so the list is empty rather than
  // none.
  if (!values->is_object()) return out;
  for (const auto& [name, value] : values->items())
    if (auto data = read_data(value)) out.push_back(RegistryValue{name, std::move(*data)});
  return out;
}

std::error_code JsonFileRegistry::set_text(std::string_view key, std::string_view name, std::string_view text) {
  std::lock_guard lock(mutex_);
  auto store = load();
  if (!store) return store.error();
  Json* values = stored_key(*store, key);
  if (values == nullptr || !values->is_object()) {
    (*store)[std::string(key)] = Json::object();
    values = stored_key(*store, key);
  }
  for (auto& [n, value] : values->items())
    if (base::equal_ignoring_ascii_case(n, name)) {
      // The value is changed in place, so the name keeps the spelling already stored.
      value = std::string(text);
      return save(*store);
    }
  (*values)[std::string(name)] = std::string(text);
  return save(*store);
}

std::error_code JsonFileRegistry::delete_value(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto store = load();
  if (!store) return store.error();
  Json* values = stored_key(*store, key);
  if (values == nullptr || !values->is_object()) return {};
  for (auto it = values->begin(); it != values->end(); ++it)
    if (base::equal_ignoring_ascii_case(it.key(), name)) {
      // Erasing invalidates the iterator, so the loop must end here.
      values->erase(it);
      return save(*store);
    }
  // Deleting a value that is not there counts as success, and the file is not rewritten.
  return {};
}

}  // namespace dovrik::platform::host
