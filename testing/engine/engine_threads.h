#ifndef TESTING_ENGINE_ENGINE_THREADS_H_
#define TESTING_ENGINE_ENGINE_THREADS_H_

namespace privacy::tundra::fakes {

// How many of this process's threads are the engine's right now: every engine
// thread is a looper, which the kernel lists as "Looper: <name>". Other threads
// (a sanitizer's own, a test server's) come and go on their own schedule and
// are not counted. -1 when the thread list cannot be read. Tests compare two
// counts to show that no engine thread outlives a stop.
int EngineThreadCount();

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_ENGINE_THREADS_H_
