#include "computer/printers/rows.h"

#include "computer/road/gates.h"

namespace dovrik::computer::printers {

// Not built on this computer yet.
road::ActRows rows() {
  constexpr road::RunsOn task = road::RunsOn::task;
  return {
      {.name = "PrinterPrint", .handler = road::not_reached, .runs_on = task},
      {.name = "PrinterRead", .handler = road::not_reached, .runs_on = task},
  };
}

}  // namespace dovrik::computer::printers
