#ifndef PLATFORM_FOUNDATION_FOUNDATION_H_
#define PLATFORM_FOUNDATION_FOUNDATION_H_

// Everything of the foundation stand-in: objects and descriptions, data,
// property-list values, errors, keyed archiving, string formatting, key-value
// observation, bundles and dates.

#include "platform/foundation/bundle.h"
#include "platform/foundation/data.h"
#include "platform/foundation/date.h"
#include "platform/foundation/error.h"
#include "platform/foundation/format.h"
#include "platform/foundation/key_value_observing.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/object.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_coding.h"

#endif  // PLATFORM_FOUNDATION_FOUNDATION_H_
