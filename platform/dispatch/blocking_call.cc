/*
 * Counts nested blocking scopes per thread and tells that thread's observer only when the
 * outermost scope opens or closes, so nesting yields one block and unblock report.
 */
#include "platform/dispatch/blocking_call.h"

namespace platform {
namespace {

thread_local BlockingObserver* tls_observer = nullptr;
thread_local int tls_depth = 0;

}  // namespace

ScopedBlockingCall::ScopedBlockingCall() {
  if (tls_depth++ == 0 && tls_observer != nullptr)
    tls_observer->OnThreadBlocked();
}

ScopedBlockingCall::~ScopedBlockingCall() {
  if (--tls_depth == 0 && tls_observer != nullptr)
    tls_observer->OnThreadUnblocked();
}

void ScopedBlockingCall::SetObserverForCurrentThread(
    BlockingObserver* observer) {
  tls_observer = observer;
}

}  // namespace platform
