// System and process information.

#ifndef BASE_SYSINFO_H_
#define BASE_SYSINFO_H_

#include <cstdint>

// The machine's physical memory in bytes; 0 when it cannot be read. Read once.
int64_t PhysicalMem();

// A tracer (debugger) is attached to this process: "TracerPid" of
// /proc/self/status is not 0.
bool IsDebuggerAttached();

#endif  // BASE_SYSINFO_H_
