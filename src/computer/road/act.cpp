/*
 * Turns a received act into its fields and reads its arguments by the kind of value wanted. The
 * constructor moves what it accepts out of the JSON, and the readers then copy from the stored
 * arguments, so an argument can be read repeatedly.
 */
#include "computer/road/act.h"

#include "base/text.h"

namespace dovrik::computer::road {
namespace {

std::string take_text(Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::move(it->get_ref<std::string&>());
}

}  // namespace

Act::Act(Json received) {
  // Anything but an object leaves the defaults: empty texts, a null nonce and no arguments.
  if (!received.is_object()) return;
  call_id = take_text(received, "call_id");
  name = take_text(received, "name");
  by = take_text(received, "by");
  if (auto it = received.find("nonce"); it != received.end()) nonce = std::move(*it);
  if (auto it = received.find("arguments"); it != received.end() && it->is_object()) arguments = std::move(*it);
  // A sign-off sent as null still counts as present, since only the key is tested.
  if (auto it = received.find("signoff"); it != received.end()) signoff = std::move(*it);
}

std::string Act::nonce_text() const { return nonce.is_string() ? nonce.get<std::string>() : std::string(); }

std::string read(const Act& act, arg::Text wanted) {
  const Json* value = act.argument(wanted.key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string read(const Act& act, arg::Trimmed wanted) {
  const Json* value = act.argument(wanted.key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(base::trim_white_space(value->get_ref<const std::string&>()));
}

// The type is tested before the value, so 1 and "true" both read as false.
bool read(const Act& act, arg::Flag wanted) {
  const Json* value = act.argument(wanted.key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool read(const Act& act, arg::Has wanted) { return act.argument(wanted.key) != nullptr; }

Json read(const Act& act, arg::Value wanted) {
  const Json* value = act.argument(wanted.key);
  return value == nullptr ? Json(nullptr) : *value;
}

}  // namespace dovrik::computer::road
