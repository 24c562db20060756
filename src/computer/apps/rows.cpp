#include "computer/apps/rows.h"

#include "computer/road/gates.h"

namespace dovrik::computer::apps {

// Not built on this computer yet; an act in an app still waits while the member works in it.
road::ActRows rows() {
  constexpr road::PausedRule named_app = road::PausedRule::named_app;
  return {
      {.name = "ComputerApps", .handler = road::not_reached},
      {.name = "AppRead", .handler = road::not_reached, .paused = named_app},
      {.name = "AppAct", .handler = road::not_reached, .paused = named_app},
  };
}

}  // namespace dovrik::computer::apps
