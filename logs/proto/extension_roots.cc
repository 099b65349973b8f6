/*
 * Builds each schema root's registry on first call, as a function-local static allocated with new
 * and never deleted by this code. Each root passes the registries of the schemas it builds on as
 * merged, and its own extensions found by name. FindExtensionByName yields null for an unknown
 * name, and Add skips nulls, so such an entry is left out without an error.
 */
#include "logs/proto/extension_roots.h"

#include "logs/proto/click_tracking_cgi.pb.h"
#include "logs/proto/eventid.pb.h"
#include "logs/proto/visual_element_lite.pb.h"

const logs::ExtensionRegistry& EventidRoot::extensionRegistry() {
  // Nothing is merged; the one extension is looked up on the global-package event-id message.
  static const auto* const registry = new logs::ExtensionRegistry(
      {}, {EventIdMessage::descriptor()->FindExtensionByName(
              "message_set_extension")});
  return *registry;
}

namespace logs {

const ExtensionRegistry& ClickTrackingCgiRoot::extensionRegistry() {
  // Calling the event-id root inside the initialiser builds that registry first if it does not
  // exist yet, so the order of first requests does not matter.
  static const auto* const registry = new ExtensionRegistry(
      {&EventidRoot::extensionRegistry()},
      {ClickTrackingCGI::descriptor()->FindExtensionByName(
          "message_set_extension")});
  return *registry;
}

const ExtensionRegistry& VisualElementLiteRoot::extensionRegistry() {
  // Event-id extensions arrive through the click-tracking registry rather than being listed again.
  static const auto* const registry = new ExtensionRegistry(
      {&ClickTrackingCgiRoot::extensionRegistry()},
      {MidExtension::descriptor()->FindExtensionByName("mid"),
       IdentifierBaseExtension::descriptor()->FindExtensionByName(
           "identifier_base")});
  return *registry;
}

const ExtensionRegistry& DataElementRoot::extensionRegistry() {
  // The data-element and graft registries hold the same extensions but are separate instances.
  static const auto* const registry =
      new ExtensionRegistry({&ClickTrackingCgiRoot::extensionRegistry()}, {});
  return *registry;
}

const ExtensionRegistry& GraftRoot::extensionRegistry() {
  static const auto* const registry =
      new ExtensionRegistry({&ClickTrackingCgiRoot::extensionRegistry()}, {});
  return *registry;
}

namespace feature {

const ExtensionRegistry& TreeRefRoot::extensionRegistry() {
  // Feature-tree references merge only the event-id registry, so click tracking is absent.
  static const auto* const registry =
      new ExtensionRegistry({&EventidRoot::extensionRegistry()}, {});
  return *registry;
}

}  // namespace feature
}  // namespace logs
