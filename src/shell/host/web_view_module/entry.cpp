// The module's entry; it is linked with GTK and WebKitGTK, apart from the program.
#include "shell/host/web_views.h"

#include "base/refusal.h"

namespace dovrik::shell::host {
// Declared here by hand, since the definition sits in web_views_gtk.cpp; the two signatures must
// stay the same or the link fails.
std::expected<std::unique_ptr<WebViews>, base::Refusal> start_gtk_web_views(const std::string& display,
                                                                            const std::filesystem::path& extensions,
                                                                            WebViewCalls calls);
}

// The C name lets a loader look the entry up unmangled, but the types are still C++, so both sides
// must agree on their layout.
extern "C" __attribute__((visibility("default")))
std::expected<std::unique_ptr<dovrik::shell::host::WebViews>, dovrik::base::Refusal>
dovrik_start_web_views(const std::string& display, const std::filesystem::path& extensions,
                       dovrik::shell::host::WebViewCalls calls) {
  return dovrik::shell::host::start_gtk_web_views(display, extensions, std::move(calls));
}
