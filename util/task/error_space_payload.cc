/*
 * Writes and reads the error-space payload of a status by hand, and resolves its space. Set and
 * SetErrorSpacePayloadByName write a tag, the varint code, a tag, the varint length and the name.
 * Retrieve parses the payload and falls back to the generic space. ErrorSpaceAndCode holds a space
 * object or a parsed name, and looks the name up in the registry only when asked.
 */
#include "util/task/error_space_payload.h"

#include <cstdint>
#include <string>

#include "util/task/error_space_payload.pb.h"
#include "util/task/generic_error_space.h"
#include "util/varint.h"

namespace util {

const google::protobuf::MessageLite& LinkErrorSpacePayloadReflection() {
  return util::ErrorSpacePayload::default_instance();
}

namespace status_internal {
namespace {

constexpr uint8_t kCodeTag = 0x08;   // Field 1, varint.
constexpr uint8_t kSpaceTag = 0x12;  // Field 2, length-delimited.
constexpr size_t kLocalBufferSize = 128;

// Reads a 32-bit varint from [*p, end): at most 5 bytes, the fifth at most 15,
// all before `end`.
bool ReadVarint32(const char** p, const char* end, uint32_t* out) {
  uint32_t value = 0;
  for (int i = 0; i < Varint::kMax32; ++i) {
    if (*p == end) return false;
    const auto b = static_cast<uint8_t>(*(*p)++);
    // 32 bits are 4 * 7 + 4, so the fifth byte may carry only 4 bits; a fifth byte above 15, a set
    // continuation bit included, fails.
    if (i == Varint::kMax32 - 1 && b > 15) return false;
    value |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

void WritePayload(char* out, uint32_t code, absl::string_view name) {
  *out++ = static_cast<char>(kCodeTag);
  out = Varint::Encode32(out, code);
  *out++ = static_cast<char>(kSpaceTag);
  out = Varint::Encode32(out, static_cast<uint32_t>(name.size()));
  name.copy(out, name.size());
}

}  // namespace

const ErrorSpace* ErrorSpaceAndCode::GetErrorSpace() const {
  // The name is looked up on each call, so a space registered after parsing is still found.
  if (const auto* space = std::get_if<const ErrorSpace*>(&space_))
    return *space;
  return ErrorSpace::Find(std::get<std::string>(space_));
}

std::string ErrorSpaceAndCode::GetErrorSpaceName() const {
  if (const auto* space = std::get_if<const ErrorSpace*>(&space_))
    return std::string((*space)->SpaceName());
  return std::get<std::string>(space_);
}

bool ErrorSpaceAndCode::MatchErrorSpace(const ErrorSpace* space) const {
  if (space == nullptr) return false;
  if (const auto* held = std::get_if<const ErrorSpace*>(&space_))
    return *held == space;
  return std::get<std::string>(space_) == space->SpaceName();
}

void ErrorSpacePayload::Set(const ErrorSpace* space, int code,
                            absl::Status* status) {
  // Retrieve gives the generic space and the raw code for a status without a payload, so none is
  // written here.
  if (space == CanonicalErrorSpace()) return;
  SetErrorSpacePayloadByName(space->SpaceName(), code, status);
}

void SetErrorSpacePayloadByName(absl::string_view name, int code,
                                absl::Status* status) {
  // A negative code is written as its 32-bit pattern, e.g. -1 as 0xffffffff in five varint bytes;
  // the parser converts it back to int.
  const auto unsigned_code = static_cast<uint32_t>(code);
  // WritePayload writes exactly this many bytes and has no bound of its own; for code 5 and "rpc"
  // this is 1 + 1 + 1 + 1 + 3 = 7.
  const size_t size = 1 + Varint::Length32(unsigned_code) + 1 +
                      Varint::Length32(static_cast<uint32_t>(name.size())) +
                      name.size();
  if (size <= kLocalBufferSize) {
    char buffer[kLocalBufferSize];
    WritePayload(buffer, unsigned_code, name);
    status->SetPayload(kErrorSpaceUrl,
                       absl::Cord(absl::string_view(buffer, size)));
  } else {
    std::string buffer(size, '\0');
    WritePayload(buffer.data(), unsigned_code, name);
    status->SetPayload(kErrorSpaceUrl, absl::Cord(std::move(buffer)));
  }
}

ErrorSpaceAndCode ErrorSpacePayload::Retrieve(const absl::Status& status) {
  if (absl::optional<absl::Cord> payload = status.GetPayload(kErrorSpaceUrl)) {
    if (std::optional<ErrorSpaceAndCode> parsed =
            ParseErrorSpacePayload(*payload))
      return *std::move(parsed);
  }
  return ErrorSpaceAndCode(CanonicalErrorSpace(), status.raw_code());
}

std::optional<ErrorSpaceAndCode> ParseErrorSpacePayload(
    const absl::Cord& payload) {
  std::string flat;
  absl::string_view bytes;
  // A single-chunk Cord is read in place; otherwise `flat` holds a copy that `bytes` and `name`
  // point into.
  if (absl::optional<absl::string_view> chunk = payload.TryFlat()) {
    bytes = *chunk;
  } else {
    flat = std::string(payload);
    bytes = flat;
  }
  if (bytes.empty()) return std::nullopt;

  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  std::optional<uint32_t> code;
  std::optional<absl::string_view> name;
  while (p != end) {
    const auto tag = static_cast<uint8_t>(*p++);
    uint32_t value;
    if (tag == kCodeTag) {
      if (!ReadVarint32(&p, end, &value)) return std::nullopt;
      code = value;
    } else if (tag == kSpaceTag) {
      // The length is checked against the bytes left before `name` views them, so a name never
      // runs past `end`.
      if (!ReadVarint32(&p, end, &value) ||
          value > static_cast<size_t>(end - p))
        return std::nullopt;
      name = absl::string_view(p, value);
      p += value;
    } else {
      // Any other tag, another field number or wire type, rejects the whole payload.
      return std::nullopt;
    }
  }
  if (!code.has_value() || !name.has_value()) return std::nullopt;
  // The name is copied because `flat` is destroyed when this call returns.
  return ErrorSpaceAndCode(std::string(*name), static_cast<int>(*code));
}

}  // namespace status_internal
}  // namespace util
