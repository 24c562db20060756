#include "context/app_context.h"

#include <fmt/format.h>

namespace dovrik::context {

std::string SemVer::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

bool AppContext::may_call(std::string_view, std::string_view, std::string_view) const {
  return false;  // the access tables are not reached on this computer yet
}

AppContext app_context() {
  AppContext c;
  c.product_name = "dovrik";
  c.identifier = "com.dovrik.desktop";
  c.version = SemVer{0, 14, 41};
  return c;
}

}  // namespace dovrik::context
