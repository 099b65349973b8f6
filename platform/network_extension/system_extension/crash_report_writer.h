#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_CRASH_REPORT_WRITER_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_CRASH_REPORT_WRITER_H_

#include <string>

#include "absl/status/status.h"

namespace platform {

// Where the system keeps the crash reports of the processes it runs:
// "/Library/Logs/DiagnosticReports" below the system root.
std::string SystemCrashReportFolder();

// What a crash report says about the program besides the crash itself.
struct CrashReportSubject {
  // The name the report file begins with: the extension as the system knows
  // it (its bundle name).
  std::string name;
  std::string identifier;  // bundle identifier
  std::string version;     // bundle version
};

// Makes the system write a crash report when this process dies of a fatal
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP or SIGSYS, raised
// by a fault or sent by another process), as the platform's crash reporter
// does: a text file "<name>-<YYYY-MM-DD-HHMMSS>.crash" (UTC; "-1", "-2", ...
// added when the name is taken) in `folder`, readable by its owner only, with
// the process, its path and bundle, the time, the signal and where it came
// from, and the crashed thread's stack. The file's creation is the time of
// the crash.
//
// The report is written once, by the first fatal signal; the handlers that
// were installed before (a sanitizer's, say) then take the signal as they
// would have, or the default action ends the process. A fatal signal on
// another thread while the report is being written waits for it (a few seconds
// at most); a report that cannot be written whole (a full disk) is removed.
// Reports a stack overflow too: the calling thread gets an alternate signal
// stack for the life of the process, and the platform's threads have their own
// (StartThreadWithSignalStack). Makes `folder` (with its parents) when missing.
// Call once, early, from the main thread.
absl::Status InstallCrashReportWriter(const std::string& folder,
                                      const CrashReportSubject& subject);

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_CRASH_REPORT_WRITER_H_
