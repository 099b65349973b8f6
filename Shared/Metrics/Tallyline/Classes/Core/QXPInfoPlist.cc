/*
 * Reads an application's identity code from an Info.plist key. For the main bundle the code is
 * read once and cached; for any other bundle it is read on demand.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/QXPInfoPlist.h"

#include <memory>

namespace {

constexpr char kTavolinIDCodeKey[] = "QXPTavolinIDCode";

}  // namespace

uint32_t QXPInfoPlistTavolinIDCode() {
  // A function-local static is initialised only once, so the main bundle is read on the first call
  // and any later change is not seen.
  static const uint32_t code = [] {
    const std::shared_ptr<const platform::Bundle> main =
        platform::Bundle::Main();
    return main != nullptr ? QXPInfoPlistTavolinIDCodeForBundle(*main)
                           : QXPInvalidCode;
  }();
  return code;
}

uint32_t QXPInfoPlistTavolinIDCodeForBundle(const platform::Bundle& bundle) {
  const platform::Value* value =
      bundle.ObjectForInfoDictionaryKey(kTavolinIDCodeKey);
  // A missing key, or a value that is neither a number nor a string, gives QXPInvalidCode. Strings
  // are accepted and read through IntegerValue.
  if (value == nullptr || !(value->is_number() || value->is_string())) {
    return QXPInvalidCode;
  }
  // The low 32 bits, as the platform's unsigned-int value gives them.
  return static_cast<uint32_t>(value->IntegerValue());
}
