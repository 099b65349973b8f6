/*
 * Trace names pair their text with a flag saying whether that text may reach a trace unaltered.
 * String names judge safety once, on the caller's bytes, and then copy them. Known-safe names
 * either own a copy or view static bytes. Composed names join their parts with a separator and
 * compute safety and text together, once, under a mutex. Equality and hashing use only the text,
 * and coding keeps text and safety but not a composed name's structure.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNName.h"

#include <functional>
#include <utility>

#include "absl/strings/str_join.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCache.h"
#include "util/utf8/utf8_validity.h"

// Any two names with the same text are equal, whatever their classes; hash() uses that same text,
// so equal names hash alike.
bool CHNName::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* name = dynamic_cast<const CHNName*>(other);
  return name != nullptr &&
         name->chn_unsafeRepresentation() == chn_unsafeRepresentation();
}

uint64_t CHNName::hash() const {
  return std::hash<std::string>()(chn_unsafeRepresentation());
}

CHNNameRef CHNStringName::Make(std::string_view text) {
  // Safety is judged on the caller's bytes before the copy below is made, because the copy never
  // lies in an image's constant memory.
  const bool safe =
      CMCCodeModuleCache::sharedInstance().isCompileTimeConstantString(text);
  return std::make_shared<const CHNStringName>(std::string(text), safe);
}

void CHNStringName::EncodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.EncodeString("string", text_);
}

CHNKnownSafeName::CHNKnownSafeName(std::string knownSafeString)
    : owned_(std::move(knownSafeString)) {}

std::shared_ptr<const CHNKnownSafeName> CHNKnownSafeName::OverStaticBytes(
    std::string_view bytes) {
  // Built with new because make_shared cannot reach the private constructor.
  return std::shared_ptr<const CHNKnownSafeName>(
      new CHNKnownSafeName(StaticTag{}, bytes));
}

void CHNKnownSafeName::EncodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.EncodeString("rawString", std::string(rawString()));
}

// The resulting name owns the decoded text.
std::shared_ptr<CHNKnownSafeName> CHNKnownSafeName::InitWithCoder(
    const platform::KeyedUnarchiver& coder) {
  return std::make_shared<CHNKnownSafeName>(coder.DecodeString("rawString"));
}

CHNComposedName::CHNComposedName(CHNNameRef firstComponent,
                                 CHNNameRef secondComponent)
    : first_component_(std::move(firstComponent)),
      second_component_(std::move(secondComponent)) {}

CHNComposedName::CHNComposedName(const std::vector<CHNNameRef>& components,
                                 CHNNameRef separator)
    : separator_(std::move(separator)) {
  // Parts() reads the fields first and then the list, so the joined text is the same whichever
  // branch holds the components.
  if (components.size() == 2) {
    first_component_ = components[0];
    second_component_ = components[1];
  } else if (components.size() == 1) {
    first_component_ = components[0];
  } else {
    components_ = components;
  }
}

CHNComposedName::CHNComposedName(const std::vector<CHNNameRef>& components)
    : CHNComposedName(components,
                      std::make_shared<const CHNKnownSafeName>("")) {}

// Null components are skipped and add no separator. The raw pointers stay valid only while this
// name keeps its references.
std::vector<const CHNName*> CHNComposedName::Parts() const {
  std::vector<const CHNName*> parts;
  if (first_component_ != nullptr) parts.push_back(first_component_.get());
  if (second_component_ != nullptr) parts.push_back(second_component_.get());
  if (components_.has_value()) {
    for (const CHNNameRef& component : *components_) {
      if (component != nullptr) parts.push_back(component.get());
    }
  }
  return parts;
}

// The separator alone gives a value, so an empty list joined by ", " has one although its text is
// empty. No lock is needed because these members are set only in the constructor.
bool CHNComposedName::chn_hasValue() const {
  if (separator_ != nullptr && separator_->chn_hasValue()) return true;
  for (const CHNName* part : Parts()) {
    if (part->chn_hasValue()) return true;
  }
  return false;
}

void CHNComposedName::ComputeLocked() const {
  // is_safe_ and the cached text are set together, so a set is_safe_ means both are ready.
  if (is_safe_.has_value()) return;
  // A missing separator counts as safe and joins with the empty string. A present separator
  // affects safety even when there are too few parts for it to appear in the text.
  bool safe = separator_ == nullptr || separator_->chn_isSafe();
  std::vector<std::string> texts;
  for (const CHNName* part : Parts()) {
    safe = safe && part->chn_isSafe();
    texts.push_back(part->chn_unsafeRepresentation());
  }
  is_safe_ = safe;
  // For example, parts "a", "b" and "c" with ", " give "a, b, c".
  cached_unsafe_representation_ = absl::StrJoin(
      texts,
      separator_ != nullptr ? separator_->chn_unsafeRepresentation() : "");
}

bool CHNComposedName::chn_isSafe() const {
  absl::MutexLock lock(&mu_);
  ComputeLocked();
  return *is_safe_;
}

std::string CHNComposedName::chn_unsafeRepresentation() const {
  absl::MutexLock lock(&mu_);
  ComputeLocked();
  return *cached_unsafe_representation_;
}

void CHNComposedName::EncodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.EncodeString(chn_isSafe() ? "safeString" : "unsafeString",
                     chn_unsafeRepresentation());
}

std::shared_ptr<CHNComposedName> CHNComposedName::InitWithCoder(
    const platform::KeyedUnarchiver& coder) {
  CHNNameRef only;
  if (coder.ContainsValue("safeString")) {
    only = std::make_shared<const CHNKnownSafeName>(
        coder.DecodeString("safeString"));
  } else {
    // Decoded text lies on the heap, so the string rule judges it unsafe.
    only = CHNStringName::Make(coder.DecodeString("unsafeString"));
  }
  // A null separator joins with nothing and counts as safe, so the decoded name's text and safety
  // are those of its one component.
  return std::make_shared<CHNComposedName>(std::vector<CHNNameRef>{only},
                                           nullptr);
}

CHNNameRef CHNNameWithSuffix(CHNNameRef base, std::string_view suffix) {
  // The suffix bytes are viewed, not copied, so they must outlive the name; "queue" with "-wait"
  // gives "queue-wait".
  return std::make_shared<const CHNComposedName>(
      std::move(base), CHNKnownSafeName::OverStaticBytes(suffix));
}

std::shared_ptr<const CHNKnownSafeName> _CHNCompileTimeCstrName(
    const char* bytes, size_t length) {
  // A null pointer becomes an empty view over a literal, and the length is ignored.
  const std::string_view text(bytes != nullptr ? bytes : "",
                              bytes != nullptr ? length : 0);
  if (!UniLib::IsStructurallyValid(absl::string_view(text.data(), text.size())))
    return std::make_shared<const CHNKnownSafeName>("");
  return CHNKnownSafeName::OverStaticBytes(text);
}
