#include "computer/office/rows.h"

#include "computer/road/gates.h"

namespace dovrik::computer::office {

// Not built on this computer yet.
road::ActRows rows() {
  return {
      {.name = "ComputerSave", .handler = road::not_reached},
      {.name = "ComputerReload", .handler = road::not_reached},
  };
}

}  // namespace dovrik::computer::office
