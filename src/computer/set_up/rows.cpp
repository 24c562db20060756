// ComputerSetUp: the switched-off gate on the act's task, then the set-up on a blocking worker.
#include "computer/set_up/rows.h"

#include "computer/computer.h"
#include "computer/road/gates.h"
#include "computer/services.h"
#include "computer/set_up/set_up_hand.h"

namespace dovrik::computer::set_up {

road::ActRows rows() {
  auto set_up = [](road::ActContext& c) -> road::ActAnswer {
    std::string hand = road::read(c.act, road::arg::Trimmed{"hand"});
    base::Json pair = road::read(c.act, road::arg::Value{"pair"});
    auto answer = c.blocking([&] {
      std::mutex& plugin_files = *c.services.plugin_files_lock;
      return road::answer_of(set_up_worker(c.computer.platform(), c.clock(), plugin_files, hand, pair));
    });
    return answer ? std::move(*answer) : road::could_not_run_answer();
  };
  return {{.name = "ComputerSetUp", .handler = set_up, .runs_on = road::RunsOn::task}};
}

}  // namespace dovrik::computer::set_up
