// Every test classes text as the program does: through the Unicode module beside the test program.
#include "base/unicode.h"
#include "platform/host/unicode_source.h"

namespace {

const bool kSourceSet = [] {
  dovrik::base::set_unicode_source(dovrik::platform::host::unicode_from_module);
  return true;
}();

}  // namespace
