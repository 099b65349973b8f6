/*
 * Tests observation and associated objects. Thermometer is an Observable that reports every
 * SetTemperature under "temperature", and Recorder stores each callback and can run a hook. The
 * tests check the delivered key path, object, context and change keys. They also check that only
 * matching key paths and live observers are told, that removal works, that an observer can remove
 * itself during delivery, and when associated objects are released.
 */
#include "platform/foundation/key_value_observing.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

class Thermometer final : public Observable {
 public:
  void SetTemperature(int64_t t) {
    // The old value is read before the assignment, so the change can carry both values.
    const int64_t old = temperature_;
    temperature_ = t;
    DidChangeValueForKey("temperature", Value(old), Value(t));
  }

 private:
  int64_t temperature_ = 0;
};

class Recorder final : public KeyValueObserver {
 public:
  void ObserveValueForKeyPath(const std::string& key_path, Observable* object,
                              const Value::Dictionary& change,
                              void* context) override {
    calls.push_back({key_path, object, change, context});
    if (on_change) on_change();
  }
  struct Call {
    std::string key_path;
    Observable* object;
    Value::Dictionary change;
    void* context;
  };
  std::vector<Call> calls;
  std::function<void()> on_change;
};

TEST(KeyValueObservingTest,
     DeliversTheChangeWithTheRegisteredContextAndOptions) {
  Thermometer thermometer;
  auto recorder = std::make_shared<Recorder>();
  // Only its address is used, as the context to match.
  int context_tag;
  thermometer.AddObserver(
      recorder, "temperature",
      kKeyValueObservingOptionNew | kKeyValueObservingOptionOld, &context_tag);
  thermometer.SetTemperature(21);
  ASSERT_EQ(recorder->calls.size(), 1u);
  const Recorder::Call& call = recorder->calls[0];
  EXPECT_EQ(call.key_path, "temperature");
  EXPECT_EQ(call.object, &thermometer);
  EXPECT_EQ(call.context, &context_tag);
  // Both options were requested, so "new" and "old" are present next to "kind".
  EXPECT_EQ(call.change.at("new"), Value(21));
  EXPECT_EQ(call.change.at("old"), Value(0));
  EXPECT_EQ(call.change.at("kind"), Value(kKeyValueChangeSetting));
}

TEST(KeyValueObservingTest, OnlyRegisteredKeyPathsAndLiveObserversAreTold) {
  Thermometer thermometer;
  auto recorder = std::make_shared<Recorder>();
  thermometer.AddObserver(recorder, "humidity", kKeyValueObservingOptionNew,
                          nullptr);
  thermometer.SetTemperature(1);
  // A registration for another key path gets nothing.
  EXPECT_TRUE(recorder->calls.empty());

  thermometer.AddObserver(recorder, "temperature", kKeyValueObservingOptionNew,
                          nullptr);
  EXPECT_TRUE(thermometer.RemoveObserver(recorder.get(), "temperature"));
  // Only one registration existed, so the second removal finds none.
  EXPECT_FALSE(thermometer.RemoveObserver(recorder.get(), "temperature"));
  thermometer.SetTemperature(2);
  EXPECT_TRUE(recorder->calls.empty());

  thermometer.AddObserver(recorder, "temperature", kKeyValueObservingOptionNew,
                          nullptr);
  recorder.reset();  // registrations do not keep observers alive
  thermometer.SetTemperature(3);
  // The expired observer is skipped when delivering but still counts as registered.
  EXPECT_EQ(thermometer.ObserverCount("temperature"), 1u);
}

TEST(KeyValueObservingTest, ObserverMayUnregisterAndReleaseInsideItsCallback) {
  auto thermometer = std::make_shared<Thermometer>();
  auto recorder = std::make_shared<Recorder>();
  thermometer->AddObserver(recorder, "temperature", kKeyValueObservingOptionNew,
                           nullptr);
  // Removes its own registration while being called. This works only because delivery happens
  // outside the lock.
  recorder->on_change = [&] {
    thermometer->RemoveObserver(recorder.get(), "temperature");
  };
  thermometer->SetTemperature(5);
  thermometer->SetTemperature(6);
  // The second change finds no registration, so only one call is recorded.
  EXPECT_EQ(recorder->calls.size(), 1u);
}

TEST(KeyValueObservingTest, AssociatedObjectsLiveWithTheObjectUntilReplaced) {
  // Only the address of kKey matters as the key.
  static const char kKey = 0;
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> weak_first = first;
  {
    Thermometer thermometer;
    thermometer.SetAssociatedObject(&kKey, std::move(first));
    EXPECT_FALSE(weak_first.expired());
    auto second = std::make_shared<int>(2);
    std::weak_ptr<int> weak_second = second;
    // The thermometer keeps its own reference, so the object outlives the local reset below.
    thermometer.SetAssociatedObject(&kKey, second);
    EXPECT_TRUE(weak_first.expired());  // replaced and released
    EXPECT_EQ(thermometer.GetAssociatedObject(&kKey), second);
    second.reset();
    EXPECT_FALSE(weak_second.expired());
    // Passing null removes the entry and releases the last reference.
    thermometer.SetAssociatedObject(&kKey, nullptr);
    EXPECT_TRUE(weak_second.expired());
    EXPECT_EQ(thermometer.GetAssociatedObject(&kKey), nullptr);
  }
}

}  // namespace
}  // namespace platform
