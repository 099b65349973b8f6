/*
 * Dispatches a profiling timer signal to registered callbacks through a process-wide singleton
 * made on first use. The constructor reads the environment to pick the timer and signal
 * (ITIMER_PROF with SIGPROF, or ITIMER_REAL with SIGALRM when CPUPROFILE_REALTIME is set) and the
 * tick frequency, then leaves the signal ignored. Control paths hold control_lock_, set the signal
 * to ignored, edit the callback list under signal_lock_, and install the handler again only while
 * callbacks exist. The handler try-locks signal_lock_ and calls each callback. RegisterThread
 * starts the timer and, on the second thread, learns whether timers are shared by the process or
 * kept per thread.
 */
#include "base/profile_handler.h"

#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "absl/base/call_once.h"
#include "absl/base/const_init.h"
#include "base/signal_handlers.h"
#include "base/synchronization/mutex.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/spin_lock.h"

// A node of the callback list. The caller keeps the pointer as its handle for unregistering.
struct ProfileHandlerToken {
  ProfileHandlerCallback callback;
  void* callback_arg;
  ProfileHandlerToken* next;
};

namespace {

// Logs the condition text and message at FATAL when the condition is false, which ends the
// process.
#define PROFILE_CHECK(condition, message)                              \
  do {                                                                 \
    if (!(condition)) {                                                \
      ABSL_RAW_LOG(FATAL, "Check %s failed: %s", #condition, message); \
    }                                                                  \
  } while (0)

using absl_adapters::SpinLock;
using absl_adapters::SpinLockHolder;

class ProfileHandler {
 public:
  static ProfileHandler* Instance();

  void RegisterThread();
  ProfileHandlerToken* RegisterCallback(ProfileHandlerCallback callback,
                                        void* arg);
  void UnregisterCallback(ProfileHandlerToken* token);
  void Reset();
  void GetState(ProfileHandlerState* state);

 private:
  // kTimerStartedOnce means one thread has started a timer and it is not yet known whether timers
  // are shared. The second registering thread settles this as kTimerShared or kTimerPerThread.
  enum TimerState {
    kTimerNotStarted = 0,
    kTimerStartedOnce = 1,
    kTimerShared = 2,
    kTimerPerThread = 3,
  };

  ProfileHandler();
  ~ProfileHandler() = delete;  // Lives for the process.
  static void Init();

  void StartTimerLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(control_lock_);
  void StopTimerLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(control_lock_);
  bool IsTimerRunningLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(control_lock_);
  void EnableHandlerLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(control_lock_);
  void DisableHandlerLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(control_lock_);
  static void SignalHandler(int signal, siginfo_t* info, void* ucontext);

  // Counts only the ticks whose handler got the spin lock; ticks dropped on a busy list are not
  // counted.
  int64_t interrupt_count_ ABSL_GUARDED_BY(signal_lock_) = 0;
  // Ticks per second, kept between 1 and 4000 by ParseFrequency; otherwise it is 100.
  int32_t frequency_ ABSL_GUARDED_BY(control_lock_) = 100;
  int32_t timer_type_ ABSL_GUARDED_BY(control_lock_) = ITIMER_PROF;
  int32_t signal_number_ ABSL_GUARDED_BY(control_lock_) = SIGPROF;
  int32_t callback_count_ ABSL_GUARDED_BY(control_lock_) = 0;
  bool handler_enabled_ ABSL_GUARDED_BY(control_lock_) = false;
  TimerState timer_state_ ABSL_GUARDED_BY(control_lock_) = kTimerNotStarted;
  // Serialises the changes of registration and timer state; never taken in
  // the signal handler.
  base::Mutex control_lock_;
  // Guards what the signal handler reads. A spin lock, not a mutex: the handler
  // takes it, and the control path holds it only with the handler disabled.
  SpinLock signal_lock_;
  ProfileHandlerToken* callback_list_ ABSL_GUARDED_BY(signal_lock_) = nullptr;

  static ProfileHandler* instance_;
  static absl::once_flag once_;
};

ProfileHandler* ProfileHandler::instance_ = nullptr;
absl::once_flag ProfileHandler::once_;

// A frequency text is one unsigned number and nothing after it, above 0.
bool ParseFrequency(const char* text, int32_t* frequency) {
  unsigned value;
  char trailing;
  if (std::sscanf(text, "%u%c", &value, &trailing) != 1) return false;
  const int32_t as_signed = static_cast<int32_t>(value);
  if (as_signed <= 0) return false;
  *frequency = as_signed >= 4000 ? 4000 : as_signed;
  return true;
}

ProfileHandler::ProfileHandler() {
  base::MutexLock hold(control_lock_);
  if (std::getenv("CPUPROFILE_REALTIME") != nullptr) {
    timer_type_ = ITIMER_REAL;
    signal_number_ = SIGALRM;
  }
  // When this is false, every timer and sigaction helper returns at once, so the whole handler
  // does nothing.
  handler_enabled_ =
      ShouldInstallDefaultSignalHandler("profiling", signal_number_);
  const char* text = std::getenv("CPUPROFILE_FREQUENCY");
  if (text == nullptr) text = std::getenv("FREQUENCY");
  if (text == nullptr || !ParseFrequency(text, &frequency_)) frequency_ = 100;
  // The signal stays ignored until a callback registers.
  DisableHandlerLocked();
}

void ProfileHandler::Init() { instance_ = new ProfileHandler(); }

ProfileHandler* ProfileHandler::Instance() {
  absl::call_once(once_, Init);
  return instance_;
}

void ProfileHandler::StartTimerLocked() {
  if (!handler_enabled_) return;
  itimerval timer;
  timer.it_interval.tv_sec = 0;
  // The period is one tick in microseconds: 100 gives 10000 us and 4000 gives 250 us. The first
  // tick comes after one full period.
  timer.it_interval.tv_usec = 1000000 / frequency_;
  timer.it_value = timer.it_interval;
  setitimer(timer_type_, &timer, nullptr);
}

void ProfileHandler::StopTimerLocked() {
  if (!handler_enabled_) return;
  itimerval timer;
  std::memset(&timer, 0, sizeof(timer));
  setitimer(timer_type_, &timer, nullptr);
}

bool ProfileHandler::IsTimerRunningLocked() {
  if (!handler_enabled_) return false;
  itimerval current_timer;
  PROFILE_CHECK(0 == getitimer(timer_type_, &current_timer),
                std::strerror(errno));
  // A nonzero remaining value means the timer is armed.
  return current_timer.it_value.tv_sec != 0 ||
         current_timer.it_value.tv_usec != 0;
}

void ProfileHandler::EnableHandlerLocked() {
  if (!handler_enabled_) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = SignalHandler;
  // SA_SIGINFO selects the three-argument handler, and SA_RESTART resumes system calls the tick
  // interrupts. kInformationSignal is blocked while the handler runs.
  sa.sa_flags = SA_RESTART | SA_SIGINFO |
                (UseAlternateStackForSignal(signal_number_) ? SA_ONSTACK : 0);
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, kInformationSignal);
  PROFILE_CHECK(sigaction(signal_number_, &sa, nullptr) == 0,
                std::strerror(errno));
}

void ProfileHandler::DisableHandlerLocked() {
  if (!handler_enabled_) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  // Ignored rather than default, because the default action for SIGPROF and SIGALRM ends the
  // process.
  sa.sa_handler = SIG_IGN;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  PROFILE_CHECK(sigaction(signal_number_, &sa, nullptr) == 0,
                std::strerror(errno));
}

void ProfileHandler::RegisterThread() {
  base::MutexLock hold(control_lock_);
  if (!handler_enabled_) return;
  switch (timer_state_) {
    case kTimerNotStarted:
      StartTimerLocked();
      timer_state_ = kTimerStartedOnce;
      break;
    case kTimerStartedOnce:
      // Seeing the first thread's timer still armed from this thread means timers are
      // process-wide. With no callbacks yet, the shared timer is stopped so it does not tick for
      // nothing.
      if (IsTimerRunningLocked()) {
        // This thread sees the first thread's timer: timers are shared.
        timer_state_ = kTimerShared;
        if (callback_count_ == 0) StopTimerLocked();
      } else {
        // Each thread has its own timer, so this thread and every later registering thread start
        // one.
        timer_state_ = kTimerPerThread;
        StartTimerLocked();
      }
      break;
    case kTimerShared:
      break;
    case kTimerPerThread:
      StartTimerLocked();
      break;
  }
}

ProfileHandlerToken* ProfileHandler::RegisterCallback(
    ProfileHandlerCallback callback, void* arg) {
  // Allocated before the lock is taken, so the locked section does no allocation.
  auto* token = new ProfileHandlerToken{callback, arg, nullptr};
  base::MutexLock hold(control_lock_);
  DisableHandlerLocked();
  {
    SpinLockHolder signal_hold(signal_lock_);
    token->next = callback_list_;
    callback_list_ = token;
  }
  // A shared timer is kept stopped while there are no callbacks, so the first callback restarts
  // it.
  if (callback_count_ == 0 && timer_state_ == kTimerShared) StartTimerLocked();
  ++callback_count_;
  EnableHandlerLocked();
  return token;
}

void ProfileHandler::UnregisterCallback(ProfileHandlerToken* token) {
  base::MutexLock hold(control_lock_);
  bool found = false;
  {
    SpinLockHolder signal_hold(signal_lock_);
    for (ProfileHandlerToken* it = callback_list_; it != nullptr;
         it = it->next) {
      if (it == token) found = true;
    }
  }
  if (!found) ABSL_RAW_LOG(FATAL, "Invalid token");
  PROFILE_CHECK(callback_count_ > 0, "Invalid callback count");
  DisableHandlerLocked();
  {
    SpinLockHolder signal_hold(signal_lock_);
    for (ProfileHandlerToken** link = &callback_list_; *link != nullptr;
         link = &(*link)->next) {
      if (*link == token) {
        *link = token->next;
        break;
      }
    }
    // The token is freed while the spin lock is held, so the handler cannot be walking it.
    delete token;
  }
  --callback_count_;
  // After the last callback the handler stays disabled and a shared timer stops; per-thread timers
  // keep running with their ticks ignored.
  if (callback_count_ == 0) {
    if (timer_state_ == kTimerShared) StopTimerLocked();
  } else {
    EnableHandlerLocked();
  }
}

void ProfileHandler::Reset() {
  base::MutexLock hold(control_lock_);
  DisableHandlerLocked();
  {
    SpinLockHolder signal_hold(signal_lock_);
    while (callback_list_ != nullptr) {
      ProfileHandlerToken* next = callback_list_->next;
      delete callback_list_;
      callback_list_ = next;
    }
  }
  callback_count_ = 0;
  // Back to kTimerNotStarted, so the next RegisterThread starts the timer again and repeats the
  // sharing test. The handler stays disabled.
  if (timer_state_ == kTimerShared) StopTimerLocked();
  timer_state_ = kTimerNotStarted;
}

void ProfileHandler::GetState(ProfileHandlerState* state) {
  base::MutexLock hold(control_lock_);
  DisableHandlerLocked();
  {
    SpinLockHolder signal_hold(signal_lock_);
    state->interrupts = interrupt_count_;
  }
  // The handler is re-enabled only when callbacks exist, so a query does not install it when
  // nothing is registered.
  if (callback_count_ > 0) EnableHandlerLocked();
  state->frequency = frequency_;
  state->callback_count = callback_count_;
  state->enabled = handler_enabled_;
}

void ProfileHandler::SignalHandler(int signal, siginfo_t* info,
                                   void* ucontext) {
  // The callbacks and the lock may change errno, which the interrupted code may be reading; it is
  // restored before return.
  const int saved_errno = errno;
  ProfileHandler* const instance = instance_;
  PROFILE_CHECK(instance != nullptr, "ProfileHandler is not initialized");
  // Never wait in a signal handler: a busy list drops the tick.
  if (instance->signal_lock_.TryLock()) {
    ++instance->interrupt_count_;
    for (ProfileHandlerToken* it = instance->callback_list_; it != nullptr;
         it = it->next) {
      it->callback(signal, info, ucontext, it->callback_arg);
    }
    instance->signal_lock_.Unlock();
  }
  errno = saved_errno;
}

}  // namespace

// Each public function creates the singleton on first use and forwards to it.
void ProfileHandlerRegisterThread() {
  ProfileHandler::Instance()->RegisterThread();
}

ProfileHandlerToken* ProfileHandlerRegisterCallback(
    ProfileHandlerCallback callback, void* arg) {
  return ProfileHandler::Instance()->RegisterCallback(callback, arg);
}

void ProfileHandlerUnregisterCallback(ProfileHandlerToken* token) {
  ProfileHandler::Instance()->UnregisterCallback(token);
}

void ProfileHandlerReset() { ProfileHandler::Instance()->Reset(); }

void ProfileHandlerGetState(ProfileHandlerState* state) {
  ProfileHandler::Instance()->GetState(state);
}
