/*
 * Answers the machine's name; an empty COMPUTERNAME counts as unset, and a failing gethostname
 * gives an empty string.
 */
#include "platform/host/computer_name.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace dovrik::platform::host {

std::string HostComputerName::computer_name() const {
  if (const char* v = std::getenv("COMPUTERNAME"); v != nullptr && v[0] != 0) return v;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name, ::strnlen(name, sizeof name));
}

}  // namespace dovrik::platform::host
