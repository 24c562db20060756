/*
 * Looks a value up by a linear scan; the pointer returned points into `values`, so it lasts only
 * while that vector is unchanged.
 */
#include "platform/registry.h"

#include "base/text.h"

namespace dovrik::platform {

const RegistryValue* find_registry_value(const std::vector<RegistryValue>& values, std::string_view name) {
  for (const RegistryValue& value : values)
    if (base::equal_ignoring_ascii_case(value.name, name)) return &value;
  return nullptr;
}

}  // namespace dovrik::platform
