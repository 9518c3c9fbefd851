// The signals that end a run on a POSIX system, in one table that the program and its tests both
// read: the program catches each of them to remove the new file its copy is being written into
// before it dies, and the tests send each of them to a run to see that it does.
#pragma once

#include <array>
#include <csignal>

namespace tallyset {

// Every signal of fixed number whose default action ends the process, but for SIGKILL, which
// cannot be caught.
inline constexpr auto kEndingSignals = std::to_array<int>({
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
});

// The ending signals the program ignores from its start, so that a failed write is reported
// instead: a copy grown past the file-size limit, or a console pipe whose reader has gone. One
// ignored when the program starts, by nohup or a script's background job, stays ignored too.
inline constexpr auto kIgnoredEndingSignals = std::to_array<int>({SIGPIPE, SIGXFSZ});

// Calls `visit` with the number of every ending signal: those of the table above, then the
// real-time ones, which end the process too and whose numbers are known only as the program runs
// (the C library keeps the first few for itself).
template <typename Visit>
void forEachEndingSignal(Visit visit) {
  for (const int number : kEndingSignals) visit(number);
#ifdef SIGRTMIN
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) visit(number);
#endif
}

}  // namespace tallyset
