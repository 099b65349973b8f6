/*
 * Implements FakeOAuth. One mutex guards the scripted answers, the counters and the hold state.
 * One condition variable wakes both held token calls and tests waiting in WaitForHeldCalls.
 */
#include "testing/engine/fake_oauth.h"

#include <utility>

#include "testing/engine/wait_until.h"

namespace privacy::tundra::fakes {

absl::StatusOr<std::string> FakeOAuth::GetOAuthToken() {
  absl::MutexLock lock(&mutex_);
  ++token_calls_;
  // A held call waits for the release generation to change rather than for hold_ to clear. For
  // example, a call held at generation 0 wakes once a release makes it 1, even if HoldTokens ran
  // again before it woke.
  if (hold_) {
    const int generation = release_generation_;
    ++held_calls_;
    // Wakes WaitForHeldCalls so it re-checks held_calls_.
    changed_.SignalAll();
    while (release_generation_ == generation) changed_.Wait(&mutex_);
    --held_calls_;
  }
  return token_;
}

absl::StatusOr<privacy::zarn::AttestationData> FakeOAuth::GetAttestationData(
    const std::string& nonce) {
  absl::MutexLock lock(&mutex_);
  attestation_nonces_.push_back(nonce);
  return attestation_;
}

void FakeOAuth::SetToken(absl::StatusOr<std::string> token) {
  absl::MutexLock lock(&mutex_);
  token_ = std::move(token);
}

void FakeOAuth::SetAttestationData(
    absl::StatusOr<privacy::zarn::AttestationData> data) {
  absl::MutexLock lock(&mutex_);
  attestation_ = std::move(data);
}

void FakeOAuth::HoldTokens() {
  absl::MutexLock lock(&mutex_);
  hold_ = true;
}

void FakeOAuth::ReleaseTokens() {
  {
    absl::MutexLock lock(&mutex_);
    hold_ = false;
    ++release_generation_;
  }
  // Signalled after the lock is dropped, so woken callers need not block on mutex_ right away.
  changed_.SignalAll();
}

bool FakeOAuth::WaitForHeldCalls(int count, absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  return WaitUntil(mutex_, changed_, timeout, [&] {
    mutex_.AssertHeld();
    return held_calls_ >= count;
  });
}

int FakeOAuth::token_calls() const {
  absl::MutexLock lock(&mutex_);
  return token_calls_;
}

std::vector<std::string> FakeOAuth::attestation_nonces() const {
  absl::MutexLock lock(&mutex_);
  return attestation_nonces_;
}

}  // namespace privacy::tundra::fakes
