// Periodic profiling ticks from an interval timer: the timer's signal calls
// every registered callback. The timer measures CPU time (SIGPROF), or wall
// time (SIGALRM) when $CPUPROFILE_REALTIME is set; $CPUPROFILE_FREQUENCY (else
// $FREQUENCY) gives the ticks per second, 1 to 4000, 100 by default. Nothing
// touches the signal or the timer unless the "profiling" handler group is
// enabled (base/signal_handlers.h) and the signal has no handler of its own.

#ifndef BASE_PROFILE_HANDLER_H_
#define BASE_PROFILE_HANDLER_H_

#include <signal.h>

#include <cstdint>

using ProfileHandlerCallback = void (*)(int signal, siginfo_t* info,
                                        void* ucontext, void* arg);

struct ProfileHandlerToken;

struct ProfileHandlerState {
  int32_t frequency;
  int32_t callback_count;
  int64_t interrupts;
  bool enabled;
};

// Starts the calling thread's timer where timers are per thread.
void ProfileHandlerRegisterThread();
// Callbacks run on each tick, the newest first. The token is for
// unregistration; unregistering one twice ends the process.
ProfileHandlerToken* ProfileHandlerRegisterCallback(
    ProfileHandlerCallback callback, void* arg);
void ProfileHandlerUnregisterCallback(ProfileHandlerToken* token);
// Drops every callback and stops a shared timer.
void ProfileHandlerReset();
void ProfileHandlerGetState(ProfileHandlerState* state);

#endif  // BASE_PROFILE_HANDLER_H_
