#ifndef LOGS_PROTO_EXTENSION_ROOTS_H_
#define LOGS_PROTO_EXTENSION_ROOTS_H_

#include "logs/proto/extension_registry.h"

// The roots of the schema files whose records carry extensions, each answering
// the registry of the extensions a reader of its records needs: its own and
// those of the schemas it builds on. Each registry is made once, on first
// request, and lives for the process. The extensions themselves are registered
// with the protobuf runtime when the program loads, as all generated code is.

// Event ids: the event-id message-set extension (4156379).
class EventidRoot {
 public:
  static const logs::ExtensionRegistry& extensionRegistry();
};

namespace logs {

// Click tracking: the click-tracking message-set extension (15872052) and the
// event ids' registry.
class ClickTrackingCgiRoot {
 public:
  static const ExtensionRegistry& extensionRegistry();
};

// Visual elements: mid (260), identifier base (330) and the click-tracking
// registry.
class VisualElementLiteRoot {
 public:
  static const ExtensionRegistry& extensionRegistry();
};

// Data elements: the click-tracking registry.
class DataElementRoot {
 public:
  static const ExtensionRegistry& extensionRegistry();
};

// Grafts: the click-tracking registry.
class GraftRoot {
 public:
  static const ExtensionRegistry& extensionRegistry();
};

namespace feature {

// Feature-tree references: the event ids' registry.
class TreeRefRoot {
 public:
  static const ExtensionRegistry& extensionRegistry();
};

}  // namespace feature
}  // namespace logs

#endif  // LOGS_PROTO_EXTENSION_ROOTS_H_
