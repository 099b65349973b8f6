#ifndef TESTING_RECORDS_FILL_EVERY_FIELD_H_
#define TESTING_RECORDS_FILL_EVERY_FIELD_H_

#include <string>
#include <vector>

#include "absl/base/config.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"

namespace testing_records {

// Debian's protobuf library is built without ThreadSanitizer, while its map
// header gives every map field two more members when the including code is
// built with it: a map field that the library itself touches (through
// reflection, the differencer, or the library's own records) then has two
// layouts in one process and crashes. Tests that reach maps that way skip those
// cases in ThreadSanitizer builds; the other builds run them.
#if defined(ABSL_HAVE_THREAD_SANITIZER)
inline constexpr bool kLibraryMapsUnusable = true;
#else
inline constexpr bool kLibraryMapsUnusable = false;
#endif

// True when `type` or a record type inside it, at any depth, has a map field.
bool HasMapField(const google::protobuf::Descriptor* type);

// Sets every field of `record` to a value other than its default: scalars to
// distinct values (signed ones alternately negative, 64-bit ones beyond 32
// bits, bytes with a zero and a 0xff byte), enums to their last declared value
// that is not the default, repeated fields and maps to two elements, and the
// last member of each oneof. Records inside it are filled the same way down to
// `depth` levels; deeper ones stay absent, so no record is left with required
// fields missing. Extensions are not touched.
void FillEveryField(google::protobuf::Message& record, int depth = 8);

// Every record type that the schema files at `paths` declare, nested ones
// included and map entries left out, as the generated pool holds them. A path
// the pool does not know fails the current test.
std::vector<const google::protobuf::Descriptor*> RecordTypesOf(
    const std::vector<std::string>& paths);

// Serialises `record`, parses the bytes into a new record of its type, and
// succeeds when the two are equal field by field (unknown fields included), the
// copy writes the same bytes, and no field of the copy went unrecognised.
testing::AssertionResult RoundTrips(const google::protobuf::Message& record);

// The field numbers of serialised `bytes`, in the order they are written, read
// with the wire format alone (so that a test sees the writer's order, not the
// schema's). Bytes that are not a record fail the current test.
std::vector<int> FieldNumbersOnWire(const std::string& bytes);

}  // namespace testing_records

#endif  // TESTING_RECORDS_FILL_EVERY_FIELD_H_
