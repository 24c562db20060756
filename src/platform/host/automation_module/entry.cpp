// The module's entry; it is linked with libatspi, apart from the program.
#include "platform/host/atspi_session.h"

extern "C" __attribute__((visibility("default"))) dovrik::platform::AutomationSession* dovrik_automation_session() {
  return dovrik::platform::host::atspi_session().release();
}
