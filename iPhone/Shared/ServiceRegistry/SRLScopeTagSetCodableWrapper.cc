/*
 * Wraps a list of scope tags as a codable, comparable value. Instances come from initWithTags,
 * from initWithTagSet (which first turns a set into its leading tags) or from InitWithCoder.
 * InitWithCoder decodes the tag array and routes it through initWithTags, so a missing array meets
 * the same null check.
 */
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSetCodableWrapper.h"

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"

std::shared_ptr<const SRLScopeTagSetCodableWrapper>
SRLScopeTagSetCodableWrapper::initWithTags(
    const std::vector<SRLScopeTagRef>* tags) {
  if (tags == nullptr) {
    SRL_REPORT_FAULT("SRLScopeTagSetCodableWrapper requires non-nil tags.");
    return nullptr;
  }
  // Copies the vector, so later changes to the caller's vector do not reach the wrapper.
  return std::make_shared<const SRLScopeTagSetCodableWrapper>(*tags);
}

std::shared_ptr<const SRLScopeTagSetCodableWrapper>
SRLScopeTagSetCodableWrapper::initWithTagSet(const SRLScopeTagSet& set) {
  const std::vector<SRLScopeTagRef> tags = SRLScopeTagSetMakeArray(set);
  return initWithTags(&tags);
}

std::string SRLScopeTagSetCodableWrapper::description() const {
  std::string text = absl::StrCat(kClassName, "<tags: (");
  // Each tag is printed with its description and null entries print as "(null)", so tags A and B
  // give "SRLScopeTagSetCodableWrapper<tags: (A, B)>".
  for (size_t i = 0; i < tags_.size(); ++i) {
    absl::StrAppend(&text, i == 0 ? "" : ", ",
                    tags_[i] != nullptr ? tags_[i]->description() : "(null)");
  }
  text.append(")>");
  return text;
}

bool SRLScopeTagSetCodableWrapper::isEqual(
    const platform::Object* other) const {
  if (other == this) return true;
  const auto* wrapper =
      dynamic_cast<const SRLScopeTagSetCodableWrapper*>(other);
  // Wrappers of different lengths are unequal before any tag is compared. Otherwise the tags
  // compare position by position.
  if (wrapper == nullptr || wrapper->tags_.size() != tags_.size()) return false;
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (!platform::ObjectsEqual(wrapper->tags_[i].get(), tags_[i].get()))
      return false;
  }
  return true;
}

uint64_t SRLScopeTagSetCodableWrapper::hash() const {
  uint64_t h = 2147483647u;
  // Uses the same recurrence as SRLScopeTagSetHash, but over every stored tag through
  // platform::ObjectHash.
  for (const SRLScopeTagRef& tag : tags_)
    h = 41 * h + platform::ObjectHash(tag.get());
  return h;
}

void SRLScopeTagSetCodableWrapper::EncodeWithCoder(
    platform::KeyedArchiver& coder) const {
  platform::Value::Array tags;
  for (const SRLScopeTagRef& tag : tags_) {
    // Null tags are left out of the archive, so decoding yields only the non-null tags.
    if (tag != nullptr)
      tags.push_back(platform::KeyedArchiver::EncodedObject(*tag));
  }
  coder.EncodeValue(kTagsKey, platform::Value(std::move(tags)));
}

std::shared_ptr<SRLScopeTagSetCodableWrapper>
SRLScopeTagSetCodableWrapper::InitWithCoder(
    const platform::KeyedUnarchiver& coder) {
  const platform::Value* encoded = coder.DecodeValue(kTagsKey);
  std::vector<SRLScopeTagRef> tags;
  const std::vector<SRLScopeTagRef>* found = nullptr;
  // A missing or non-array value leaves found null, which initWithTags reports as a fault and
  // turns into a null result.
  if (encoded != nullptr && encoded->is_array()) {
    for (const platform::Value& element : *encoded->array()) {
      std::shared_ptr<platform::Codable> tag =
          coder.DecodeObjectFromValue(element);
      if (tag == nullptr) return nullptr;  // a refused class fails the archive
      tags.push_back(std::move(tag));
    }
    found = &tags;
  }
  std::shared_ptr<const SRLScopeTagSetCodableWrapper> wrapper =
      initWithTags(found);
  if (wrapper == nullptr) return nullptr;
  // initWithTags yields a const wrapper, so its tags are copied into a new non-const one to match
  // this return type.
  return std::make_shared<SRLScopeTagSetCodableWrapper>(wrapper->tags());
}
