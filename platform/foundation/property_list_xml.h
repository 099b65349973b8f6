#ifndef PLATFORM_FOUNDATION_PROPERTY_LIST_XML_H_
#define PLATFORM_FOUNDATION_PROPERTY_LIST_XML_H_

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"

namespace platform {

// Reads an XML property list (an Info.plist): the <plist> element around one
// value of <dict> (with <key>s), <array>, <string>, <integer>, <real>, <true/>,
// <false/>, <data> (Base64) or <date> (ISO 8601, UTC). The XML declaration, a
// DOCTYPE and comments are skipped; the five predefined entities and numeric
// character references are decoded. Anything else is InvalidArgument naming
// what was wrong.
absl::StatusOr<Value> ParsePropertyListXml(absl::string_view xml);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_PROPERTY_LIST_XML_H_
