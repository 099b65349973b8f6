#ifndef TESTING_ENGINE_ENGINE_THREADS_H_
#define TESTING_ENGINE_ENGINE_THREADS_H_

#include "absl/time/time.h"

namespace privacy::tundra::fakes {

// How many of this process's threads are the engine's right now: every engine
// thread is a looper, which the kernel lists as "Looper: <name>". Other threads
// (a sanitizer's own, a test server's) come and go on their own schedule and
// are not counted. Nor is a looper thread that has begun to exit: the kernel
// still lists a thread whose join has returned until it has finished exiting,
// which takes milliseconds on a busy machine. -1 when the thread list cannot
// be read.
int EngineThreadCount();

// Reads EngineThreadCount() until it is `expected` and returns it; returns the
// last count read when `timeout` passed first. Tests compare the count after a
// stop with the count before the start to show that no engine thread outlives
// the stop. A looper that was stopped and joined but whose object is kept ends
// its thread on its own just after its last clean-up handler, so a single read
// right after a stop may still see it. A thread that really stays keeps the
// count up until the timeout, which is only a safety net against a hung test.
int WaitForEngineThreadCount(int expected,
                             absl::Duration timeout = absl::Seconds(30));

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_ENGINE_THREADS_H_
