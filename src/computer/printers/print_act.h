#pragma once
// PrinterPrint and PrinterRead; each body runs on a blocking worker.
#include "base/json.h"
#include "computer/road/act_row.h"

namespace dovrik::computer::printers {

road::ActAnswer printer_print(road::ActContext& c);
road::ActAnswer printer_read(road::ActContext& c);

}  // namespace dovrik::computer::printers
