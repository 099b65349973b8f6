// The error-space payload: the space and code of a status, carried inside it
// under kErrorSpaceUrl.
//
// The bytes are those of the record util.ErrorSpacePayload (field 1 the code,
// field 2 the space's name), written and read by hand: 08 <code as a 32-bit
// varint> 12 <name length as a varint> <name>. A status without a valid payload
// belongs to the generic space with its own code.

#ifndef UTIL_TASK_ERROR_SPACE_PAYLOAD_H_
#define UTIL_TASK_ERROR_SPACE_PAYLOAD_H_

#include <optional>
#include <string>
#include <variant>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "util/task/error_space.h"

namespace util {

// Returns the record's default instance, so that its descriptor stays linked
// into the program.
const google::protobuf::MessageLite& LinkErrorSpacePayloadReflection();

namespace status_internal {

// The protobuf type URL of util.ErrorSpacePayload: the standard
// "type.googleapis.com/" prefix of Any records and the record's full name.
inline constexpr absl::string_view kErrorSpaceUrl =
    "type.googleapis.com/util.ErrorSpacePayload";

// The decoded identity of a status: a space, held either as a registered space
// object or as the name a payload gave, and a code.
class ErrorSpaceAndCode {
 public:
  ErrorSpaceAndCode(const ErrorSpace* space, int code)
      : space_(space), code_(code) {}
  ErrorSpaceAndCode(std::string space_name, int code)
      : space_(std::move(space_name)), code_(code) {}

  // The held space, or the registered space of the held name (null when no
  // space has that name).
  const ErrorSpace* GetErrorSpace() const;
  // The held name, or the held space's name.
  std::string GetErrorSpaceName() const;
  // Whether `space` is the held space (by address) or has the held name. A null
  // `space` never matches.
  bool MatchErrorSpace(const ErrorSpace* space) const;
  int code() const { return code_; }

 private:
  std::variant<std::string, const ErrorSpace*> space_;
  int code_;
};

class ErrorSpacePayload {
 public:
  // Attaches the payload of (space, code) to `status`, replacing an earlier
  // one; nothing for the generic space.
  static void Set(const ErrorSpace* space, int code, absl::Status* status);
  // The space and code of `status`: those of its payload when it has a valid
  // one, else the generic space and the status's raw code.
  static ErrorSpaceAndCode Retrieve(const absl::Status& status);
};

// Attaches the payload naming `space_name` and `code`, replacing an earlier
// one. For a space known only by the name a payload carried (one not registered
// in this process).
void SetErrorSpacePayloadByName(absl::string_view space_name, int code,
                                absl::Status* status);

// Decodes payload bytes; nullopt unless both a code and a name are present and
// every field is whole. Fields may come in any order and repeat; the last of
// each wins.
std::optional<ErrorSpaceAndCode> ParseErrorSpacePayload(
    const absl::Cord& payload);

}  // namespace status_internal
}  // namespace util

#endif  // UTIL_TASK_ERROR_SPACE_PAYLOAD_H_
