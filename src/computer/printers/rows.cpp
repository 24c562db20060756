#include "computer/printers/rows.h"

#include "computer/printers/print_act.h"
#include "computer/road/gates.h"

namespace dovrik::computer::printers {
namespace {

// The act's task hands the whole act to a blocking worker: the listings, a conversion and the printing block.
road::ActHandler on_worker(road::ActAnswer (*body)(road::ActContext&)) {
  return [body](road::ActContext& c) -> road::ActAnswer {
    auto answer = c.blocking([&c, body] { return body(c); });
    if (!answer) return road::could_not_run_answer();
    return std::move(*answer);
  };
}

}  // namespace

road::ActRows rows() {
  constexpr road::RunsOn task = road::RunsOn::task;
  return {
      {.name = "PrinterPrint", .handler = on_worker(printer_print), .runs_on = task},
      {.name = "PrinterRead", .handler = on_worker(printer_read), .runs_on = task},
  };
}

}  // namespace dovrik::computer::printers
