#pragma once
#include "platform/computer_name.h"

namespace dovrik::platform::host {

// COMPUTERNAME when it is set, else the host name.
class HostComputerName final : public ComputerName {
 public:
  std::string computer_name() const override;
};

}  // namespace dovrik::platform::host
