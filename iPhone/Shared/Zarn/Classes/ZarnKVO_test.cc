/*
 * Exercises the KVO helpers against a small observable Lamp and a real UDP session. LampOwner
 * follows the intended pattern: it owns the lamp, attaches a handler that locks a weak pointer
 * back to itself, registers two key paths and unregisters them in its destructor. The tests check
 * that only registered paths reach the handler, carrying key path, object, new value and context.
 * They also check that removal and replacement silence old paths or handlers, that a handler whose
 * owner is gone does nothing, and that registering or unregistering without a handler kills the
 * process.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnKVO.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "platform/network_extension/network_test_util.h"
#include "platform/network_extension/udp_session.h"

namespace {

using platform::Value;

// An observable object with two properties.
class Lamp final : public platform::Observable {
 public:
  // Reports the opposite of `on` as the old value; the tests read only the new one.
  void SetOn(bool on) { DidChangeValueForKey("on", Value(!on), Value(on)); }
  void SetLevel(int64_t level) {
    // The old value is always 0 here; only the new value is checked.
    DidChangeValueForKey("level", Value(int64_t{0}), Value(level));
  }
};

// One delivered change as the handler saw it, keeping only the new value from the change
// dictionary.
struct Seen {
  std::string key_path;
  platform::Observable* object;
  Value new_value;
  void* context;
};

// The pattern every user follows: it owns the observed object, observes it
// through a handler that refers back to it weakly, and unregisters its key
// paths when it is destroyed.
class LampOwner : public std::enable_shared_from_this<LampOwner> {
 public:
  // The constructor is private so every owner is made here: the handler needs a weak_ptr, which
  // can only come from an existing shared_ptr.
  static std::shared_ptr<LampOwner> Create(std::shared_ptr<Lamp> lamp,
                                           std::vector<Seen>* seen) {
    auto owner =
        std::shared_ptr<LampOwner>(new LampOwner(std::move(lamp), seen));
    std::weak_ptr<LampOwner> weak = owner;
    // The handler captures only the weak pointer; a shared one would let the lamp, which owns
    // observer and handler, keep its own owner alive in a cycle the destructor could never break.
    setObserverHandler(
        *owner->lamp_,
        [weak](const std::string& key_path, platform::Observable* object,
               const platform::Value::Dictionary& change, void* context) {
          // After the owner is destroyed the lock fails and the change is dropped.
          if (auto self = weak.lock())
            self->Observe(key_path, object, change, context);
        });
    addObserverForKeyPath(*owner->lamp_, "on",
                          platform::kKeyValueObservingOptionNew, nullptr);
    addObserverForKeyPath(*owner->lamp_, "level",
                          platform::kKeyValueObservingOptionNew, nullptr);
    return owner;
  }
  // The observer itself stays attached to the lamp after these removals, which is why the handler
  // must still check its weak pointer.
  ~LampOwner() {
    removeObserverForKeyPath(*lamp_, "on");
    removeObserverForKeyPath(*lamp_, "level");
  }

 private:
  LampOwner(std::shared_ptr<Lamp> lamp, std::vector<Seen>* seen)
      : lamp_(std::move(lamp)), seen_(seen) {}
  void Observe(const std::string& key_path, platform::Observable* object,
               const platform::Value::Dictionary& change, void* context) {
    // Relies on the new value being present, since both registrations ask for
    // kKeyValueObservingOptionNew.
    seen_->push_back(
        Seen{key_path, object,
             change.at(std::string(platform::kKeyValueChangeNewKey)), context});
  }

  std::shared_ptr<Lamp> lamp_;
  // Not owned; each test declares the vector before the owner, so it is destroyed after the owner.
  std::vector<Seen>* seen_;
};

TEST(ZarnKVOTest, RegisteredChangeReachesTheHandlerOnceWithEverything) {
  auto lamp = std::make_shared<Lamp>();
  std::vector<Seen> seen;
  auto owner = LampOwner::Create(lamp, &seen);
  // One change on a registered path, so exactly one record with a null context as registered.
  lamp->SetOn(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].key_path, "on");
  EXPECT_EQ(seen[0].object, lamp.get());
  EXPECT_EQ(seen[0].new_value, Value(true));
  EXPECT_EQ(seen[0].context, nullptr);
}

TEST(ZarnKVOTest, UnregisteredKeyPathsDoNotReachTheHandler) {
  Lamp lamp;
  int calls = 0;
  setObserverHandler(
      lamp, [&](const std::string&, platform::Observable*,
                const platform::Value::Dictionary&, void*) { ++calls; });
  // Only `on` is registered, so the level change below must not reach the handler.
  addObserverForKeyPath(lamp, "on", platform::kKeyValueObservingOptionNew,
                        nullptr);
  lamp.SetLevel(5);
  EXPECT_EQ(calls, 0);
  lamp.SetOn(true);
  EXPECT_EQ(calls, 1);
}

TEST(ZarnKVOTest, RemovedKeyPathIsSilentWhileOthersStillReport) {
  Lamp lamp;
  std::vector<std::string> paths;
  // Never read; only its address serves as a distinct context, which every delivery must carry
  // back.
  int tag;
  setObserverHandler(lamp,
                     [&](const std::string& key_path, platform::Observable*,
                         const platform::Value::Dictionary&, void* context) {
                       EXPECT_EQ(context, &tag);
                       paths.push_back(key_path);
                     });
  addObserverForKeyPath(lamp, "on", platform::kKeyValueObservingOptionNew,
                        &tag);
  addObserverForKeyPath(lamp, "level", platform::kKeyValueObservingOptionNew,
                        &tag);
  removeObserverForKeyPath(lamp, "on");
  lamp.SetOn(true);
  lamp.SetLevel(3);
  EXPECT_EQ(paths, std::vector<std::string>{"level"});
}

TEST(ZarnKVOTest, ChangesAfterTheOwnerIsGoneFindNoOwner) {
  auto lamp = std::make_shared<Lamp>();
  std::vector<Seen> seen;
  auto owner = LampOwner::Create(lamp, &seen);
  std::weak_ptr<LampOwner> weak_owner = owner;
  owner
      .reset();  // its last user lets go: destroyed, its key paths unregistered
  EXPECT_TRUE(weak_owner.expired());
  // ObserverCount shows the destructor's removals took effect on the lamp itself.
  EXPECT_EQ(lamp->ObserverCount("on"), 0u);
  lamp->SetOn(true);
  EXPECT_TRUE(seen.empty());
}

TEST(ZarnKVOTest, HandlerOfAGoneOwnerDoesNothingEvenWhileRegistered) {
  auto lamp = std::make_shared<Lamp>();
  int calls = 0;
  {
    // Any shared object works as the owner here; all that matters is whether the weak pointer can
    // still lock.
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> weak = owner;
    setObserverHandler(
        *lamp, [weak, &calls](const std::string&, platform::Observable*,
                              const platform::Value::Dictionary&, void*) {
          if (weak.lock()) ++calls;
        });
    // Nothing unregisters when this scope ends, so the path stays registered while the owner is
    // gone.
    addObserverForKeyPath(*lamp, "on", platform::kKeyValueObservingOptionNew,
                          nullptr);
  }
  lamp->SetOn(true);  // the observer is still attached; its owner is not there
  EXPECT_EQ(calls, 0);
}

TEST(ZarnKVOTest, AttachingAgainReplacesTheObserver) {
  Lamp lamp;
  int first = 0;
  int second = 0;
  setObserverHandler(
      lamp, [&](const std::string&, platform::Observable*,
                const platform::Value::Dictionary&, void*) { ++first; });
  addObserverForKeyPath(lamp, "on", platform::kKeyValueObservingOptionNew,
                        nullptr);
  setObserverHandler(
      lamp, [&](const std::string&, platform::Observable*,
                const platform::Value::Dictionary&, void*) { ++second; });
  // Registers the replacement under the same path; only this registration is expected to report.
  addObserverForKeyPath(lamp, "on", platform::kKeyValueObservingOptionNew,
                        nullptr);
  lamp.SetOn(true);
  EXPECT_EQ(first,
            0);  // released with its replacement; its registration finds nobody
  EXPECT_EQ(second, 1);
}

TEST(ZarnKVODeathTest, RegisteringWithoutAHandlerIsFatal) {
  Lamp lamp;
  // EXPECT_DEATH matches this as a regular expression against the dying process's output, so it
  // must track the message in addObserverForKeyPath.
  EXPECT_DEATH(addObserverForKeyPath(
                   lamp, "on", platform::kKeyValueObservingOptionNew, nullptr),
               "setObserverHandler: must be called before "
               "addObserverForKeyPath:options:context:handler:");
}

TEST(ZarnKVODeathTest, UnregisteringWithoutAHandlerIsFatal) {
  Lamp lamp;
  EXPECT_DEATH(
      removeObserverForKeyPath(lamp, "on"),
      "setObserverHandler: must be called before removeObserverForKeyPath:");
}

// A UDP session's owner sees it go from preparing to ready through the helper,
// on the session's thread.
TEST(ZarnKVOTest, UDPSessionReadinessIsObservedThroughTheHelper) {
  platform::testing::UdpEchoServer echo;
  // kHold keeps the session preparing until ReleaseReady, so the state check below is
  // deterministic and readiness arrives only after registration.
  auto session = platform::UDPSession::Create(
      echo.endpoint(), std::nullopt,
      {.ready = platform::UDPSessionReadyBehavior::kHold});
  // The handler runs on the session's thread, so records go through the mutex and the test thread
  // waits on the condition variable.
  struct {
    base::Mutex mu;
    base::CondVar cv;
    std::vector<int64_t> states ABSL_GUARDED_BY(mu);
  } seen;
  auto owner = std::make_shared<int>(0);
  std::weak_ptr<int> weak_owner = owner;
  setObserverHandler(
      *session,
      [&, weak_owner](const std::string& key_path, platform::Observable*,
                      const platform::Value::Dictionary& change, void*) {
        // Skips hasBetterPath changes and anything delivered once the owner is released.
        if (!weak_owner.lock() || key_path != "state") return;
        base::MutexLock lock(seen.mu);
        seen.states.push_back(change.at("new").IntegerValue());
        seen.cv.SignalAll();
      });
  addObserverForKeyPath(*session, "state",
                        platform::kKeyValueObservingOptionNew, nullptr);
  addObserverForKeyPath(*session, "hasBetterPath",
                        platform::kKeyValueObservingOptionNew, nullptr);
  EXPECT_EQ(session->state(), platform::UDPSessionState::kPreparing);
  session->ReleaseReady();
  {
    base::MutexLock lock(seen.mu);
    // Waits at most 30 seconds; AssertHeld tells the thread-safety analysis that the predicate
    // runs with mu held.
    ASSERT_TRUE(seen.cv.WaitFor(seen.mu, absl::Seconds(30), [&] {
      seen.mu.AssertHeld();
      return !seen.states.empty();
    }));
    // The first recorded state must be 3.
    EXPECT_EQ(seen.states[0], 3);
  }
  // Unregisters before scope exit, because `seen` is destroyed before `session` and the handler
  // refers to it by reference.
  removeObserverForKeyPath(*session, "state");
  removeObserverForKeyPath(*session, "hasBetterPath");
}

}  // namespace
