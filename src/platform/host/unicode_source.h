#pragma once
// Unicode's classes from the module beside the program, loaded at the first character beyond ASCII that needs them.
#include "base/unicode.h"

namespace dovrik::platform::host {

inline constexpr const char* kUnicodeModuleFile = "dovrik-unicode.so";
inline constexpr const char* kUnicodeModuleEntry = "dovrik_unicode";
using UnicodeModuleEntry = const base::UnicodeCalls* (*)();

// The source a program sets at its start (base::set_unicode_source).
const base::UnicodeCalls* unicode_from_module();

}  // namespace dovrik::platform::host
