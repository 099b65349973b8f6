/*
 * Fills protocol buffer records through reflection with values other than their defaults, lists
 * the record types that generated schema files declare, and checks that records survive
 * serialisation. Filler walks a record's fields in declaration order, and one counter gives every
 * value it sets a fresh number. Message fields are filled recursively with one less depth.
 * RecordTypesOf and HasMapField walk descriptors only; RoundTrips and FieldNumbersOnWire work on
 * serialised bytes.
 */
#include "testing/records/fill_every_field.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/message.h"
#include "google/protobuf/unknown_field_set.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace testing_records {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// One Filler serves one whole fill, so counter_ keeps rising across nested records and repeated
// elements, and no two values it sets come from the same number.
class Filler {
 public:
  void Fill(Message& record, int depth) {
    const Descriptor* type = record.GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      // Map fields are repeated entry messages, so each map gets two entries, whose keys differ
      // because each comes from a new counter value. Members of a oneof are set in declaration
      // order, and each set clears the others, so only the last member remains.
      const int count = field->is_repeated() ? 2 : 1;
      for (int n = 0; n < count; ++n) Set(record, field, depth);
    }
  }

 private:
  // Adds one element to a repeated field or sets a singular one.
  void Set(Message& record, const FieldDescriptor* field, int depth) {
    const Reflection* reflection = record.GetReflection();
    const bool repeated = field->is_repeated();
    // Pre-increment, so the first value set in a fill uses n = 1.
    const int64_t n = ++counter_;
    // Odd counts give negative signed values: n = 1 gives int32 -1001, and n = 2 gives 1002.
    const bool negative = n % 2 == 1;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        const int32_t value =
            static_cast<int32_t>(negative ? -(1000 + n) : 1000 + n);
        repeated ? reflection->AddInt32(&record, field, value)
                 : reflection->SetInt32(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        const int64_t value =
            negative ? -((int64_t{1} << 40) + n) : (int64_t{1} << 40) + n;
        repeated ? reflection->AddInt64(&record, field, value)
                 : reflection->SetInt64(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        // Above the int32 maximum, so the top bit is set: n = 1 gives 3000000001.
        const uint32_t value = static_cast<uint32_t>(3000000000u + n);
        repeated ? reflection->AddUInt32(&record, field, value)
                 : reflection->SetUInt32(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        // The top bit is always set, so the value does not fit a signed 64-bit integer.
        const uint64_t value = (uint64_t{1} << 63) + static_cast<uint64_t>(n);
        repeated ? reflection->AddUInt64(&record, field, value)
                 : reflection->SetUInt64(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        // A quarter, like the half below, is exact in binary, so the value compares equal after a
        // round trip.
        const double value = static_cast<double>(n) + 0.25;
        repeated ? reflection->AddDouble(&record, field, value)
                 : reflection->SetDouble(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        const float value = static_cast<float>(n) + 0.5f;
        repeated ? reflection->AddFloat(&record, field, value)
                 : reflection->SetFloat(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        // Every element of a repeated bool gets the same value, the opposite of the field's
        // default.
        const bool value = !field->default_value_bool();
        repeated ? reflection->AddBool(&record, field, value)
                 : reflection->SetBool(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const EnumValueDescriptor* value = LastNonDefault(field);
        repeated ? reflection->AddEnum(&record, field, value)
                 : reflection->SetEnum(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        // The length is given explicitly because the leading zero byte would otherwise end the
        // literal early.
        const std::string value =
            field->type() == FieldDescriptor::TYPE_BYTES
                ? std::string("\x00\xff", 2) + std::to_string(n)
                : "text " + std::to_string(n);
        repeated ? reflection->AddString(&record, field, value)
                 : reflection->SetString(&record, field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // Message fields at depth 0 stay absent, which ends recursion through self-referencing
        // types and leaves maps at that level empty; the counter has still advanced.
        if (depth <= 0) break;
        Message* inner = repeated ? reflection->AddMessage(&record, field)
                                  : reflection->MutableMessage(&record, field);
        Fill(*inner, depth - 1);
        break;
      }
    }
  }

  // Scans from the last declared value backwards and returns the first whose number differs from
  // the default. For values A=0, B=1, C=2 with default A, it returns C. When every value has the
  // default's number, it returns the default.
  static const EnumValueDescriptor* LastNonDefault(
      const FieldDescriptor* field) {
    const auto* type = field->enum_type();
    for (int i = type->value_count() - 1; i >= 0; --i) {
      if (type->value(i)->number() != field->default_value_enum()->number())
        return type->value(i);
    }
    return field->default_value_enum();
  }

  int64_t counter_ = 0;
};

// Adds types in pre-order, parents before nested types. Map entry types are skipped, together with
// anything nested under them.
void AddRecordTypes(const Descriptor* type,
                    std::vector<const Descriptor*>& types) {
  if (type->options().map_entry()) return;
  types.push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i)
    AddRecordTypes(type->nested_type(i), types);
}

// `seen` stops the walk at types already visited, so recursive schemas end. A revisited type
// answers false here because its own fields are checked where it was first visited.
bool HasMapFieldBelow(const Descriptor* type,
                      std::vector<const Descriptor*>& seen) {
  for (const Descriptor* done : seen) {
    if (done == type) return false;
  }
  seen.push_back(type);
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->is_map()) return true;
    if (field->message_type() != nullptr &&
        HasMapFieldBelow(field->message_type(), seen))
      return true;
  }
  return false;
}

}  // namespace

bool HasMapField(const Descriptor* type) {
  std::vector<const Descriptor*> seen;
  return HasMapFieldBelow(type, seen);
}

// A new Filler starts its counter at 1 again, so two records filled by separate calls get
// identical values.
void FillEveryField(Message& record, int depth) {
  Filler().Fill(record, depth);
}

std::vector<const Descriptor*> RecordTypesOf(
    const std::vector<std::string>& paths) {
  std::vector<const Descriptor*> types;
  for (const std::string& path : paths) {
    // Only schema files present in the generated pool can be found here.
    const FileDescriptor* file =
        DescriptorPool::generated_pool()->FindFileByName(path);
    if (file == nullptr) {
      // A non-fatal failure: the remaining paths are still searched.
      ADD_FAILURE() << "the generated pool has no schema file " << path;
      continue;
    }
    for (int i = 0; i < file->message_type_count(); ++i)
      AddRecordTypes(file->message_type(i), types);
  }
  return types;
}

testing::AssertionResult RoundTrips(const Message& record) {
  // Deterministic bytes: map entries may otherwise come out in another order
  // once read back.
  const std::string bytes = tallyline::SerializeDeterministically(record);
  // New() gives an empty record of the same concrete type, so a reflection-filled record of any
  // type can be copied.
  std::unique_ptr<Message> copy(record.New());
  if (!copy->ParseFromString(bytes)) {
    return testing::AssertionFailure()
           << record.GetTypeName() << " does not parse its own bytes";
  }
  std::string differences;
  google::protobuf::util::MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&differences);
  if (!differencer.Compare(record, *copy)) {
    return testing::AssertionFailure()
           << record.GetTypeName() << " reads back differently:\n"
           << differences;
  }
  // Writing the copy again must give exactly the same bytes; field-by-field equality alone would
  // not show a change in encoding.
  if (tallyline::SerializeDeterministically(*copy) != bytes) {
    return testing::AssertionFailure()
           << record.GetTypeName() << " writes other bytes once read back";
  }
  if (!copy->GetReflection()->GetUnknownFields(*copy).empty()) {
    return testing::AssertionFailure()
           << record.GetTypeName() << " does not recognise fields it wrote";
  }
  return testing::AssertionSuccess();
}

// UnknownFieldSet parses any well-formed wire data without a schema and keeps the fields in wire
// order. A repeated field appears once per element it writes, and a nested record appears as one
// field, not entered.
std::vector<int> FieldNumbersOnWire(const std::string& bytes) {
  google::protobuf::UnknownFieldSet fields;
  EXPECT_TRUE(fields.ParseFromString(bytes));
  std::vector<int> numbers;
  for (int i = 0; i < fields.field_count(); ++i)
    numbers.push_back(fields.field(i).number());
  return numbers;
}

}  // namespace testing_records
