/*
 * Builds the plugins as a name and a start function that gets the application. Some starts only
 * read the context's settings and hand the application a managed object for later lookup; the
 * opener and dialog ones do nothing and succeed. The single-instance start decides whether this
 * process goes on at all, and routes later command lines to the event loop. Deep links are
 * recognised by comparing a text's scheme with the list gathered at start.
 */
#include "shell/plugins.h"

#include <algorithm>

#include "base/refusal.h"
#include "base/text.h"
#include "base/try.h"
#include "shell/single_instance.h"

namespace dovrik::shell {
namespace {

// A scheme starts with an ASCII letter; digits, '+', '-' and '.' count only after it, so "a1:x"
// can be a link and "1a:x" cannot.
bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool DeepLinks::is_deep_link(std::string_view text) const {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = text.substr(0, colon);
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (!scheme_char(scheme[i], i == 0)) return false;
  // Well-formed is not enough: a path such as "C:\x" has the valid scheme "C" and is turned down
  // here unless that scheme is claimed.
  return std::any_of(schemes.begin(), schemes.end(),
                     [&](const std::string& s) { return base::equal_ignoring_ascii_case(s, scheme); });
}

void DeepLinks::handle_cli_args(const App& app, const std::vector<std::string>& args) const {
  // One argument more, even beside a valid link, and nothing is raised.
  if (args.size() != 2 || !is_deep_link(args[1])) return;
  app.emit(kDeepLinkEvent, base::Json::array({args[1]}));
}

Plugin single_instance_plugin(SecondStartHandler on_second) {
  return {"single-instance", [on_second](const App& app) -> std::expected<void, base::Refusal> {
            auto host = app.single_instance_host();
            // Without a host there is no claim, and the program starts as usual.
            if (!host) return {};
            std::error_code ec;
            // With an error code a vanished working folder yields an empty path instead of an
            // exception.
            auto here = std::filesystem::current_path(ec);
            DOVRIK_TRY(first, host->claim(app.args(), here));
            // The running copy has the command line by now, so this process ends with code 0 and
            // must not go on to serve.
            if (!*first) {
              app.end_before_start(0);
              return {};
            }
            // The host keeps the callback, so it holds the core weakly and does not prolong its
            // life.
            std::weak_ptr<AppCore> weak = app.core();
            host->serve(app, [weak, on_second](std::vector<std::string> args, std::filesystem::path folder) {
              auto core = weak.lock();
              if (!core) return;
              // The callback may come on any thread, hence the post. The core is locked again
              // inside the task because it may be gone before the task runs; the arguments are
              // moved out, so the task is good for one run.
              App(core).post([weak, on_second, args = std::move(args), folder = std::move(folder)]() mutable {
                if (auto c = weak.lock()) on_second(App(c), std::move(args), std::move(folder));
              });
            });
            return {};
          }};
}

Plugin opener_plugin() {
  return {"opener", [](const App&) -> std::expected<void, base::Refusal> { return {}; }};
}

Plugin deep_link_plugin() {
  return {"deep-link", [](const App& app) -> std::expected<void, base::Refusal> {
            auto links = std::make_shared<DeepLinks>();
            const base::Json* settings = base::member(app.context().plugins, "deep-link");
            const base::Json* desktop = settings ? base::member(*settings, "desktop") : nullptr;
            const base::Json* schemes = desktop ? base::member(*desktop, "schemes") : nullptr;
            // A missing setting or a non-string entry is skipped; with no schemes left, no text
            // counts as a deep link.
            if (schemes != nullptr && schemes->is_array())
              for (const auto& s : *schemes)
                if (s.is_string()) links->schemes.push_back(s.get<std::string>());
            app.manage(links);
            return {};
          }};
}

Plugin updater_plugin() {
  return {"updater", [](const App& app) -> std::expected<void, base::Refusal> {
            const base::Json* settings = base::member(app.context().plugins, "updater");
            // Without settings a default Json is managed, so the lookup still finds an object.
            app.manage(std::make_shared<UpdaterSettings>(UpdaterSettings{settings ? *settings : base::Json()}));
            return {};
          }};
}

Plugin dialog_plugin() {
  return {"dialog", [](const App&) -> std::expected<void, base::Refusal> { return {}; }};
}

Plugin autostart_plugin(std::vector<std::string> launcher_args) {
  return {"autostart", [launcher_args](const App& app) -> std::expected<void, base::Refusal> {
            app.manage(std::make_shared<Autostart>(Autostart{launcher_args}));
            return {};
          }};
}

}  // namespace dovrik::shell
