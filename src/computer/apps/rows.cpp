#include "computer/apps/rows.h"

#include "computer/apps/app_acts.h"
#include "computer/road/gates.h"

namespace dovrik::computer::apps {

road::ActRows rows() {
  constexpr road::PausedRule named_app = road::PausedRule::named_app;
  return {
      {.name = "ComputerApps", .handler = list_apps},
      {.name = "AppRead",
       .handler = road::runs(
           [](road::ActContext& c, std::string app, std::string menu) { return read_app(c, app, menu); },
           road::arg::Text{"app"}, road::arg::Text{"menu"}),
       .paused = named_app},
      {.name = "AppAct", .handler = act_in_app, .paused = named_app},
      // Quitting is working in the app too: it waits while the member has taken the app over.
      {.name = "ComputerQuit",
       .handler = road::runs([](road::ActContext& c, std::string app) { return quit_app(c, app); },
                             road::arg::Text{"app"}),
       .paused = named_app},
  };
}

}  // namespace dovrik::computer::apps
