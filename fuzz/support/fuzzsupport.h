// Set-up shared by the fuzz harnesses: a private MX_ROOT and real-time memory key so
// that nothing a harness runs touches the device's paths or segment, an application
// object for the QObjects that own timers, and a check that fails loudly.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QString>
#include <sys/types.h>

namespace fuzzsupport {

// Drops Qt's debug and warning output (a reader warns on every malformed input, which
// would drown the fuzzer's own output); fatal messages are still printed.
void quietQt();

// A QCoreApplication for objects that own timers; created once, kept for the process.
void ensureApplication();

// Points MX_ROOT at a private, empty directory removed again at exit. The log file's
// directory does not exist there, so the handlers' log lines are formatted but not
// written. Returns the directory.
QString privateRoot();

// Picks a real-time memory key that no segment uses yet, derived from the pid, and
// sets MX_RAM_KEY to it. Call before the first QRamRT attaches.
key_t privateRamKey();

// Marks the private segment for removal once every object that needs it has attached:
// the system then removes it when the process ends, even when a finding kills it. An
// exit handler removes a segment created after this call.
void releaseSegment();

// Reports a broken invariant and aborts, which the fuzzer and the replay test both
// count as a failure.
[[noreturn]] void checkFailed(const char *condition, const char *file, int line);

} // namespace fuzzsupport

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : fuzzsupport::checkFailed(#condition, __FILE__, __LINE__))

#endif
