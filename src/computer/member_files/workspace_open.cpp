/*
 * Opens a workspace file by finding its local path and running the ordinary open handler on it.
 * The act is copied, its path replaced, and the copy run in a context of its own, so the original
 * act stays as it was.
 */
#include "computer/member_files/workspace_open.h"

#include <fmt/format.h>

#include "computer/computer.h"
#include "computer/road/answers.h"
#include "computer/road/gates.h"
#include "computer/services.h"

namespace dovrik::computer::member_files {

base::Json open_workspace_file(road::ActContext& c, const road::ActHandler& open_local) {
  // Switched off, nothing is asked of the server.
  if (!c.computer.is_switched_on()) return road::switched_off_answer();
  // The locator is an optional service; without it there is no local entry to look for.
  if (!c.services.locate_workspace_file)
    return road::refusal_answer(road::Refusal("Nothing was opened: the workspace is not in Finder on this computer."));
  // The entry is waited for, and opened, on a blocking worker.
  auto answer = c.blocking([&c, &open_local] {
    const bool in_folder = road::read(c.act, road::arg::Flag{"in_folder"});
    auto local = c.services.locate_workspace_file(road::read(c.act, road::arg::Text{"workspace"}),
                                                  road::read(c.act, road::arg::Text{"workspace_file"}), in_folder,
                                                  c.stop);
    if (!local)
      return road::refusal_answer(road::Refusal(
          in_folder ? fmt::format("Nothing was shown: {}", local.error().sentence)
                    : fmt::format("Nothing was opened: {} To work on it, Copy it to their computer instead, and say "
                                  "its changes stay there.",
                                  local.error().sentence)));
    // The copy drops the call's id and nonce. It keeps "workspace_file", but open_local is run
    // directly and not through open_act, so the act does not come back here.
    road::Act rewritten = c.act;
    rewritten.call_id.clear();
    rewritten.nonce = nullptr;
    // A key can be set only on an object, so other arguments are replaced by an empty one first.
    if (!rewritten.arguments.is_object()) rewritten.arguments = base::Json::object();
    rewritten.arguments["path"] = local->string();
    // `rewritten` must outlive this context, so both stay in the worker's call until run_on_worker
    // returns.
    road::ActContext inner(c.computer, rewritten, c.services, c.server(), nullptr, c.stop);
    return road::run_on_worker(inner, road::PausedRule::none, &open_local);
  });
  return answer ? std::move(*answer) : road::could_not_run_answer();
}

}  // namespace dovrik::computer::member_files
