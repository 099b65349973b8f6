/*
 * Keeps counts as a list of protobuf records, one per dimension, each holding counters found by
 * name hash and buckets found by key. An increment serialises its dimension and hashes its name
 * outside the lock. Under the mutex it then walks record, counter and bucket, creating each
 * missing level, and adds the amount. Taking the records copies the list of shared pointers and
 * can clear it.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"

#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "platform/security/message_digest.h"

uint64_t TLYTallylineCountersWFKMetricHashForString(absl::string_view name) {
  // Everything from the first NUL on is dropped, so "abc\0d" hashes the same as "abc".
  const size_t nul = name.find('\0');
  if (nul != absl::string_view::npos) name = name.substr(0, nul);
  const platform::MD5Digest digest = platform::MD5(name);
  uint64_t hash = 0;
  // The first 8 digest bytes are taken in order, most significant first, which makes the value
  // big-endian.
  for (int i = 0; i < 8; ++i) hash = (hash << 8) | digest[i];
  return hash;
}

TLYTallylineCounters::TLYTallylineCounters()
    : TLYTallylineCounters(TLYSystemClock::systemClock()) {}

TLYTallylineCounters::TLYTallylineCounters(TLYClockRef clock)
    : clock_(std::move(clock)) {}

void TLYTallylineCounters::reset() {
  absl::MutexLock lock(&mu_);
  counters_.clear();
}

void TLYTallylineCounters::incrementCounterWithName(
    absl::string_view name, const google::protobuf::MessageLite* dimension,
    int64_t bucket, int64_t amount) {
  // Serialising and hashing need no lock.
  std::optional<std::string> serialized;
  if (dimension != nullptr) {
    serialized = tallyline::SerializeDeterministically(*dimension);
  }
  incrementCounterWithSerializedDimension(name, serialized, bucket, amount);
}

void TLYTallylineCounters::incrementCounterWithSerializedDimension(
    absl::string_view name, const std::optional<std::string>& serialized,
    int64_t bucket, int64_t amount) {
  const uint64_t name_hash = TLYTallylineCountersWFKMetricHashForString(name);
  absl::MutexLock lock(&mu_);
  // Finds or creates the bucket while the lock is held, so the add below cannot race another
  // increment.
  TLCCBucket* b = bucketProtoWithBucketKey(bucket, name_hash, serialized);
  // Two's-complement wrap, as the platform's integers add.
  b->set_count(static_cast<int64_t>(static_cast<uint64_t>(b->count()) +
                                    static_cast<uint64_t>(amount)));
}

std::optional<std::vector<TLCCCountersRef>>
TLYTallylineCounters::countersProtosAndReset(bool reset) {
  absl::MutexLock lock(&mu_);
  if (counters_.empty()) return std::nullopt;
  // Copies pointers, not records. Without reset, later increments change the same records the
  // caller now holds.
  std::vector<TLCCCountersRef> taken = counters_;
  if (reset) counters_.clear();
  return taken;
}

std::string TLYTallylineCounters::descriptionForAllCountersWithName(
    absl::string_view name) {
  return std::string(name);
}

TLCCBucket* TLYTallylineCounters::bucketProtoWithBucketKey(
    int64_t bucket, uint64_t nameHash,
    const std::optional<std::string>& serializedDimension) {
  TLCCCounter* counter = counterProtoNamed(nameHash, serializedDimension);
  // A linear search; records, counters and buckets keep their creation order, and the taken
  // records show that order.
  for (TLCCBucket& existing : *counter->mutable_bucket()) {
    if (existing.key() == bucket) return &existing;
  }
  TLCCBucket* created = counter->add_bucket();
  created->set_key(bucket);
  // Setting 0 explicitly means a bucket made by an amount-0 increment still has its count field
  // present.
  created->set_count(0);
  return created;
}

TLCCCounter* TLYTallylineCounters::counterProtoNamed(
    uint64_t nameHash, const std::optional<std::string>& serializedDimension) {
  TLCCCounters* counters = countersProtoWithDimension(serializedDimension);
  for (TLCCCounter& existing : *counters->mutable_counter()) {
    // Only counters with a hash set can match, and every counter this store creates has one.
    if (existing.has_hashed_name() && existing.hashed_name() == nameHash) {
      return &existing;
    }
  }
  TLCCCounter* created = counters->add_counter();
  created->set_hashed_name(nameHash);
  return created;
}

TLCCCounters* TLYTallylineCounters::countersProtoWithDimension(
    const std::optional<std::string>& serializedDimension) {
  for (const TLCCCountersRef& existing : counters_) {
    if (serializedDimension.has_value()) {
      // An absent field reads as empty bytes.
      if (existing->dimensions_instance() == *serializedDimension) {
        return existing.get();
      }
    } else if (!existing->has_dimensions_instance()) {
      return existing.get();
    }
  }
  auto created = std::make_shared<TLCCCounters>();
  // An absent field reads as empty, and an empty serialisation leaves the field unset. So an empty
  // dimension and no dimension always find the same record, whichever of them made it.
  if (serializedDimension.has_value() && !serializedDimension->empty()) {
    created->set_dimensions_instance(*serializedDimension);
  }
  // The uptime stamp is taken once, when the record is made; later increments never change it.
  created->set_uptime_millis(clock_->uptimeMilliseconds());
  counters_.push_back(created);
  return created.get();
}
