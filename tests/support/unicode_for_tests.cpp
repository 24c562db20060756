// Tests and benches class text as the program does: through the Unicode module beside them.
#include "base/unicode.h"
#include "platform/host/unicode_source.h"

namespace {

const bool kSourceSet = [] {
  dovrik::base::set_unicode_source(dovrik::platform::host::unicode_from_module);
  return true;
}();

}  // namespace
