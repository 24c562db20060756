// The program's entry: starts This computer from the real data folder and runs until told to quit.
#include <csignal>

#include "base/clock.h"
#include "base/log.h"
#include "computer/computer.h"
#include "platform/platform.h"

int main() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  dovrik::base::RealClock clock;
  auto platform = dovrik::platform::host_platform();
  auto computer = dovrik::computer::open_computer(platform, clock);
  dovrik::base::log_line("dovrik", "This computer is ready.");

  int signal = 0;
  sigwait(&quit, &signal);
  dovrik::base::log_line("dovrik", "Quitting.");
  return 0;
}
