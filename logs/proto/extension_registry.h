#ifndef LOGS_PROTO_EXTENSION_REGISTRY_H_
#define LOGS_PROTO_EXTENSION_REGISTRY_H_

#include <initializer_list>
#include <vector>

#include "google/protobuf/descriptor.h"

namespace logs {

// A fixed set of extensions, as the generated pool describes them: what a
// schema's root offers to whoever parses records that may carry those
// extensions (a host that merges it into its own registry, a reader of a
// message-set record). Immutable once made, so one instance can be shared by
// every thread.
class ExtensionRegistry {
 public:
  // The extensions of each registry in `merged`, then `own`, each once, in that
  // order. Null entries are skipped.
  ExtensionRegistry(
      std::initializer_list<const ExtensionRegistry*> merged,
      std::initializer_list<const google::protobuf::FieldDescriptor*> own);

  ExtensionRegistry(const ExtensionRegistry&) = delete;
  ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

  // The extension of `extendee` at `number`, or null when the registry holds
  // none.
  const google::protobuf::FieldDescriptor* FindExtension(
      const google::protobuf::Descriptor* extendee, int number) const;

  bool Contains(const google::protobuf::FieldDescriptor* extension) const;

  const std::vector<const google::protobuf::FieldDescriptor*>& extensions()
      const {
    return extensions_;
  }

 private:
  void Add(const google::protobuf::FieldDescriptor* extension);

  std::vector<const google::protobuf::FieldDescriptor*> extensions_;
};

}  // namespace logs

#endif  // LOGS_PROTO_EXTENSION_REGISTRY_H_
