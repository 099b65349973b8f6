#ifndef PLATFORM_FOUNDATION_THREAD_H_
#define PLATFORM_FOUNDATION_THREAD_H_

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The calling thread's name, or nothing when it has none (an empty name counts
// as none). Threads of serial queues are named after their queue; the main
// thread carries the program's name.
std::optional<std::string> CurrentThreadName();

// Writes the return addresses of the calling thread's frames into `buffer`,
// innermost first, at most `size` of them, and returns how many it wrote. The
// first lies in the caller's own frame, right after its call of Backtrace. Like
// backtrace(3), but a sanitizer's interceptor adds no frame of its own.
int Backtrace(void** buffer, int size);

// The calling thread's call stack as text, one entry per frame, innermost
// first; the first entry is the function that called CallStackSymbols. Each
// entry is the system's description of the frame ("<image>(<symbol>+<offset>)
// [<address>]").
std::vector<std::string> CallStackSymbols();

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_THREAD_H_
