/*
 * Turns stop signals into an exception: the handler only stores the signal's number, stopIfAsked
 * throws from ordinary code so that destructors run, and endByStopSignal finally ends the process.
 */
#include "StopSignals.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace Calyx::Programs {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void requestStop(int signal)
{
  stop_signal = signal;
}

} // namespace

void catchStopSignals()
{
  struct sigaction action
  {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before
    {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void stopIfAsked()
{
  if (stop_signal != 0) throw Stopped{};
}

int stopSignal()
{
  return stop_signal;
}

const char* stopSignalName()
{
  switch (stop_signal) {
  case SIGINT: return "SIGINT";
  case SIGTERM: return "SIGTERM";
  case SIGHUP: return "SIGHUP";
  default: return "a signal";
  }
}

void endByStopSignal()
{
  const int signal = stop_signal;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  // Reached only if raise returns, for example with the signal blocked; SIGINT then gives status
  // 130.
  std::_Exit(128 + signal);
}

} // namespace Calyx::Programs
