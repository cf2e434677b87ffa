// How a calyx-* program that writes a file stops on SIGINT, SIGTERM or
// SIGHUP: the signal is noted, the work checks for it between two spectra
// and unwinds (removing what it was writing), and the program then ends by
// that signal.
#pragma once

namespace Calyx::Programs {

/// Thrown by `stopIfAsked` once a stop signal was received.
struct Stopped
{};

/// Notes SIGINT, SIGTERM and SIGHUP from now on instead of ending at once.
/// A signal the caller ignores (SIGHUP under nohup) stays ignored.
void catchStopSignals();

/// Throws `Stopped` when a stop signal was received.
void stopIfAsked();

/// The signal received (0: none), and its name ("SIGINT", ...).
int stopSignal();
const char* stopSignalName();

/// Ends the process by the signal received, as it would have ended without
/// `catchStopSignals`.
[[noreturn]] void endByStopSignal();

} // namespace Calyx::Programs
