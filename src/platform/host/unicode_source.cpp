/*
 * Hands out the Unicode module's table of calls, kept in one function-local static for all
 * callers, or null when the module does not give it.
 */
#include "platform/host/unicode_source.h"

#include "platform/host/modules.h"

namespace dovrik::platform::host {

const base::UnicodeCalls* unicode_from_module() {
  static const ModuleOnFirstUse<UnicodeModuleEntry, const base::UnicodeCalls*> module(
      kUnicodeModuleFile, kUnicodeModuleEntry, "the Unicode module", "characters beyond ASCII are neither spaces nor letters to it and keep their case",
      [](UnicodeModuleEntry entry) { return entry(); });
  const auto& calls = module.get();
  return calls ? *calls : nullptr;
}

}  // namespace dovrik::platform::host
