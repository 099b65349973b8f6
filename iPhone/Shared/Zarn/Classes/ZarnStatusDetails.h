#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNSTATUSDETAILS_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNSTATUSDETAILS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/keyed_archiver.h"
#include "privacy/net/common/proto/zarn_status.pb.h"

// The detail of a failed status as an object that rides in an error's user
// info: the detailed error code of the record privacy::zarn::ZarnStatusDetails
// (0 unknown, 1 disallowed country, 2 library not found, 3 IPC failure). The
// extension host reads it, for example, to tell the user that the location is
// not supported. It supports secure coding, since error objects may be
// archived.
class ZarnStatusDetails final : public platform::Codable {
 public:
  static constexpr absl::string_view kClassName = "ZarnStatusDetails";

  // initWithZarnStatusDetails: copies the record's detailed error code.
  explicit ZarnStatusDetails(const privacy::zarn::ZarnStatusDetails& details);

  uint64_t detailedErrorCode() const { return detailed_error_code_; }

  absl::string_view class_name() const override { return kClassName; }
  // "<ZarnStatusDetails: 0x...; detailedErrorCode:1>"
  std::string description() const override;

  // Secure coding: the code is archived as an integer under
  // "detailedErrorCode".
  static bool SupportsSecureCoding() { return true; }
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;
  // initWithCoder: reads the integer back into a fresh record and continues as
  // initWithZarnStatusDetails:.
  static std::shared_ptr<ZarnStatusDetails> InitWithCoder(
      const platform::KeyedUnarchiver& coder);

 private:
  uint64_t detailed_error_code_;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNSTATUSDETAILS_H_
