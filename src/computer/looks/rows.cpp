/*
 * Binds the two look acts to the code that performs them. ComputerSee splits on "from": without it
 * a file of this computer is looked at on a worker, with it a workspace file is fetched first.
 */
#include "computer/looks/rows.h"

#include "computer/computer.h"
#include "computer/looks/looks.h"
#include "computer/road/gates.h"

namespace dovrik::computer::looks {
namespace {

using road::ActContext;

// Static, because see_act hands out its address.
const road::ActHandler& runner_see() {
  static const road::ActHandler handler = road::runs(
      [](ActContext& c, std::string path, bool whole, Json slide) {
        // "whole" wins; the slide is then not read.
        if (whole) return see_whole(c.computer, c.settings.folders, path);
        return see_slide(c.computer, c.settings.folders, path, slide_argument(&slide));
      },
      road::arg::Text{"path"}, road::arg::Flag{"whole"}, road::arg::Value{"slide"});
  return handler;
}

road::ActAnswer see_act(ActContext& c) {
  if (read(c.act, road::arg::Trimmed{"from"}).empty())
    return road::run_on_worker(c, road::PausedRule::none, &runner_see());
  return see_workspace_file(c);
}

}  // namespace

road::ActRows rows() {
  // in_handler leaves the switched-off answer to the handler; see_workspace_file gives it itself.
  return {
      {.name = "ComputerSee", .handler = see_act, .runs_on = road::RunsOn::task, .off = road::OffAnswer::in_handler},
      {.name = "AppSee",
       .handler = road::runs([](ActContext& c, std::string app) { return see_app(c.computer, app); },
                             road::arg::Text{"app"}),
       .paused = road::PausedRule::named_app},
  };
}

}  // namespace dovrik::computer::looks
