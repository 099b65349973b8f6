/*
 * AssertOwner ends the process with a fatal log whenever the calling thread does not own the lock.
 */
#include "iPhone/Shared/ServiceRegistry/SRLUnfairLock.h"

#include "absl/log/log.h"

void SRLUnfairLock::AssertOwner() const {
  if (!IsOwnedByCurrentThread())
    LOG(FATAL) << "SRLUnfairLock is not held by the calling thread";
}
