/*
 * Implements the details object. Construction copies the record's detailed error code widened to
 * 64 bits, and description formats class, address and code. Archiving writes the code as a single
 * integer under one key, which decoding reads back through a fresh record.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnStatusDetails.h"

#include "platform/foundation/format.h"

namespace {

// The same key is written by EncodeWithCoder and read by InitWithCoder.
constexpr absl::string_view kDetailedErrorCodeKey = "detailedErrorCode";

}  // namespace

// The enum value passes through int64_t first, so a negative code sign-extends before becoming
// unsigned.
ZarnStatusDetails::ZarnStatusDetails(
    const privacy::zarn::ZarnStatusDetails& details)
    : detailed_error_code_(static_cast<uint64_t>(
          static_cast<int64_t>(details.detailed_error_code()))) {}

std::string ZarnStatusDetails::description() const {
  return platform::StringWithFormat("<%@: %p; detailedErrorCode:%lu>",
                                    class_name(), this, detailed_error_code_);
}

void ZarnStatusDetails::EncodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.EncodeInteger(kDetailedErrorCodeKey,
                      static_cast<int64_t>(detailed_error_code_));
}

std::shared_ptr<ZarnStatusDetails> ZarnStatusDetails::InitWithCoder(
    const platform::KeyedUnarchiver& coder) {
  privacy::zarn::ZarnStatusDetails details;
  // The record's code is a 32-bit enumeration; an archive may hold any integer,
  // which wraps as the record's integer field would.
  details.set_detailed_error_code(
      static_cast<privacy::zarn::ZarnStatusDetails::DetailedErrorCode>(
          static_cast<int32_t>(coder.DecodeInteger(kDetailedErrorCodeKey))));
  return std::make_shared<ZarnStatusDetails>(details);
}
