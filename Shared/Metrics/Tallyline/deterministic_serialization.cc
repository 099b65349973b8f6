#include "Shared/Metrics/Tallyline/deterministic_serialization.h"

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"

namespace tallyline {

std::string SerializeDeterministically(
    const google::protobuf::MessageLite& record) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    record.SerializePartialToCodedStream(&coded);
  }  // The coded stream trims the string to what it wrote when it goes out of
     // scope.
  return bytes;
}

}  // namespace tallyline
