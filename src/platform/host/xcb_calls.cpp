/*
 * Resolves every xcb function in one list to a pointer, at the first request, and hands out the
 * same table from then on.
 */
#include "platform/host/xcb_calls.h"

#include <optional>

#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

constexpr const char* kLibraries[] = {"libxcb.so.1", "libxcb-screensaver.so.0", "libxcb-shape.so.0", nullptr};
#define DOVRIK_XCB_NAME(name) #name,
// The same list fills names and fields, so found[i] belongs to the i-th field; the nullptr ends
// the array.
constexpr const char* kNames[] = {DOVRIK_XCB_FUNCTIONS(DOVRIK_XCB_NAME) nullptr};
#undef DOVRIK_XCB_NAME
// Leaves out the closing nullptr, which has no slot in `found`.
constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0] - 1;

std::optional<XcbCalls> load() {
  void* found[kCount];
  if (!system_library_symbols(kLibraries, kNames, found)) return std::nullopt;
  XcbCalls calls;
  std::size_t i = 0;
#define DOVRIK_XCB_TAKE(name) calls.name = reinterpret_cast<decltype(calls.name)>(found[i++]);
  DOVRIK_XCB_FUNCTIONS(DOVRIK_XCB_TAKE)
#undef DOVRIK_XCB_TAKE
  return calls;
}

}  // namespace

const XcbCalls* xcb_calls() {
  // Initialised once, even with several threads; a failure is kept too, so it is logged once and
  // not tried again.
  static const std::optional<XcbCalls> calls = [] {
    auto loaded = load();
    if (!loaded)
      log_module_missing("libxcb of this computer could not be loaded", "the program works as without a display");
    return loaded;
  }();
  return calls ? &*calls : nullptr;
}

}  // namespace dovrik::platform::host
