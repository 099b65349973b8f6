#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLSCOPETAGSETCODABLEWRAPPER_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLSCOPETAGSETCODABLEWRAPPER_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"
#include "platform/foundation/keyed_archiver.h"

// A tag set as an archivable value, for test drivers in another process.
// Immutable.
class SRLScopeTagSetCodableWrapper final : public platform::Codable {
 public:
  static constexpr absl::string_view kClassName =
      "SRLScopeTagSetCodableWrapper";
  static constexpr absl::string_view kTagsKey = "kTagsID";

  // initWithTags: keeps a copy; null tags are a fault and give null.
  static std::shared_ptr<const SRLScopeTagSetCodableWrapper> initWithTags(
      const std::vector<SRLScopeTagRef>* tags);
  // initWithTagSet:
  static std::shared_ptr<const SRLScopeTagSetCodableWrapper> initWithTagSet(
      const SRLScopeTagSet& set);
  explicit SRLScopeTagSetCodableWrapper(std::vector<SRLScopeTagRef> tags)
      : tags_(std::move(tags)) {}

  const std::vector<SRLScopeTagRef>& tags() const { return tags_; }
  static bool isRemoteValueType() { return true; }

  absl::string_view class_name() const override { return kClassName; }
  // "SRLScopeTagSetCodableWrapper<tags: (...)>"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  // h = 2147483647, then h = 41 h + hash(tag) per tag.
  uint64_t hash() const override;

  // Secure coding: the tags as an array under kTagsKey. Decoding needs the
  // tags' classes allowed beside the wrapper's; without the key it is the
  // null-tags fault and null.
  static bool SupportsSecureCoding() { return true; }
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<SRLScopeTagSetCodableWrapper> InitWithCoder(
      const platform::KeyedUnarchiver& coder);

 private:
  const std::vector<SRLScopeTagRef> tags_;
};

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLSCOPETAGSETCODABLEWRAPPER_H_
