// The process's own argument vector and program name, as recorded at start-up.
//
// The record is written on the main thread while the process starts, before
// other threads exist, and only read afterwards.

#ifndef BASE_ARGV_H_
#define BASE_ARGV_H_

#include <cstdint>
#include <string>
#include <vector>

namespace base {

// Records the arguments the first time it is called in the process; later
// calls do nothing.
void SetArgv(int argc, const char* const* argv);
// Records the arguments (again): argv[0] also becomes the flag library's
// program name. A null argv[0] is recorded as "".
void ResetArgv(int argc, const char* const* argv);

// The recorded arguments; empty before any recording.
const std::vector<std::string>& GetArgvs();
// All arguments joined by single spaces.
std::string GetArgv();
// The recorded argv[0], "UNKNOWN" before any recording. Valid until the next
// ResetArgv().
const char* GetArgv0();
const char* ProgramInvocationName();
// The part of argv[0] after its last '/'.
const char* ProgramInvocationShortName();
// The sum of the joined command line's characters, each taken as a signed
// 8-bit value.
int32_t GetArgvSum();

}  // namespace base

#endif  // BASE_ARGV_H_
