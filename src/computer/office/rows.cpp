#include "computer/office/rows.h"

#include "computer/road/gates.h"

namespace dovrik::computer::office {

// Not built on this computer yet.
road::ActRows rows() {
  return {
      {.name = "ComputerQuit", .handler = road::not_reached},
  };
}

}  // namespace dovrik::computer::office
