/*
 * Keeps extension descriptors in a vector filled only by the constructor. The merged registries'
 * lists come first, then the registry's own entries, each passed through Add, which drops nulls,
 * non-extension fields and repeats. Lookups are linear scans.
 */
#include "logs/proto/extension_registry.h"

#include <algorithm>

namespace logs {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

ExtensionRegistry::ExtensionRegistry(
    std::initializer_list<const ExtensionRegistry*> merged,
    std::initializer_list<const FieldDescriptor*> own) {
  // Merged order is kept, so the first registry to hold an extension fixes its position.
  for (const ExtensionRegistry* registry : merged) {
    if (registry == nullptr) continue;
    for (const FieldDescriptor* extension : registry->extensions_)
      Add(extension);
  }
  for (const FieldDescriptor* extension : own) Add(extension);
}

const FieldDescriptor* ExtensionRegistry::FindExtension(
    const Descriptor* extendee, int number) const {
  for (const FieldDescriptor* extension : extensions_) {
    // Both extendee and number are compared, because the same number can extend different
    // messages.
    if (extension->containing_type() == extendee &&
        extension->number() == number)
      return extension;
  }
  return nullptr;
}

bool ExtensionRegistry::Contains(const FieldDescriptor* extension) const {
  return std::find(extensions_.begin(), extensions_.end(), extension) !=
         extensions_.end();
}

void ExtensionRegistry::Add(const FieldDescriptor* extension) {
  // Duplicates are found by pointer identity, so each descriptor is stored at most once.
  if (extension == nullptr || !extension->is_extension() || Contains(extension))
    return;
  extensions_.push_back(extension);
}

}  // namespace logs
