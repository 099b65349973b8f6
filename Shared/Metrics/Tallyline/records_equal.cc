#include "Shared/Metrics/Tallyline/records_equal.h"

#include "google/protobuf/util/message_differencer.h"

namespace tallyline {

bool RecordsEqual(const google::protobuf::Message& a,
                  const google::protobuf::Message& b) {
  // The differencer reports records of two types as a programming error; here
  // they are simply unequal.
  if (a.GetDescriptor() != b.GetDescriptor()) return false;
  // Equals, not Equivalent: Equivalent would let two records that differ only
  // in unknown fields pass as equal.
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

}  // namespace tallyline
