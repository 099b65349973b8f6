#ifndef IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNNAME_H_
#define IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNNAME_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/keyed_archiver.h"

// A trace name. A *safe* name is known to carry no user data: its text is a
// compile-time constant or was declared safe; only safe text may reach a
// trace unaltered. Names are immutable and shared.
class CHNName : public platform::Codable {
 public:
  // The name has non-empty text.
  virtual bool chn_hasValue() const = 0;
  virtual bool chn_isSafe() const = 0;
  // The full text, safe or not.
  virtual std::string chn_unsafeRepresentation() const = 0;

  // The text; equal to any name of the same text; hashed by the text.
  std::string description() const override {
    return chn_unsafeRepresentation();
  }
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;
};
using CHNNameRef = std::shared_ptr<const CHNName>;

// A plain string as a name: safe when its characters, where the caller has
// them, lie in an image's constant memory (a literal), judged once here. The
// text is copied.
class CHNStringName final : public CHNName {
 public:
  static constexpr absl::string_view kClassName = "CHNStringName";
  static CHNNameRef Make(std::string_view text);
  // A name over `text` whose safety was judged already.
  CHNStringName(std::string text, bool safe)
      : text_(std::move(text)), safe_(safe) {}

  bool chn_hasValue() const override { return !text_.empty(); }
  bool chn_isSafe() const override { return safe_; }
  std::string chn_unsafeRepresentation() const override { return text_; }
  absl::string_view class_name() const override { return kClassName; }
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;

 private:
  const std::string text_;
  const bool safe_;
};

// A name declared safe.
class CHNKnownSafeName final : public CHNName {
 public:
  static constexpr absl::string_view kClassName = "CHNKnownSafeName";
  // initWithKnownSafeString: keeps a copy of the text.
  explicit CHNKnownSafeName(std::string knownSafeString);
  // Over bytes that live for the whole process, without copying them.
  static std::shared_ptr<const CHNKnownSafeName> OverStaticBytes(
      std::string_view bytes);

  bool chn_hasValue() const override { return !rawString().empty(); }
  bool chn_isSafe() const override { return true; }
  std::string chn_unsafeRepresentation() const override {
    return std::string(rawString());
  }
  std::string_view rawString() const {
    return static_bytes_.data() != nullptr ? static_bytes_
                                           : std::string_view(owned_);
  }
  absl::string_view class_name() const override { return kClassName; }
  static bool SupportsSecureCoding() { return true; }
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<CHNKnownSafeName> InitWithCoder(
      const platform::KeyedUnarchiver& coder);

 private:
  struct StaticTag {};
  CHNKnownSafeName(StaticTag, std::string_view bytes) : static_bytes_(bytes) {}

  const std::string owned_;
  const std::string_view static_bytes_;
};

// Names joined by a separator name: the first and second components, then
// each member of the component list, those present in that order. Safe when
// every present part is; has a value when any part has one. Its safety and
// text are computed once, on first request.
class CHNComposedName final : public CHNName {
 public:
  static constexpr absl::string_view kClassName = "CHNComposedName";
  // initWithFirstComponent:secondComponent: no separator.
  CHNComposedName(CHNNameRef firstComponent, CHNNameRef secondComponent);
  // initWithComponents:joinedByString: one component is the first, two are
  // first and second, any other count goes to the component list.
  CHNComposedName(const std::vector<CHNNameRef>& components,
                  CHNNameRef separator);
  // initWithComponents: joined by the empty string.
  explicit CHNComposedName(const std::vector<CHNNameRef>& components);

  bool chn_hasValue() const override;
  bool chn_isSafe() const override;
  std::string chn_unsafeRepresentation() const override;
  absl::string_view class_name() const override { return kClassName; }
  static bool SupportsSecureCoding() { return true; }
  // Encodes the text under "safeString" when safe, else "unsafeString".
  void EncodeWithCoder(platform::KeyedArchiver& coder) const override;
  // A name with the decoded text as its only component: a known-safe name
  // for "safeString", a plain (heap, so unsafe) string for "unsafeString".
  static std::shared_ptr<CHNComposedName> InitWithCoder(
      const platform::KeyedUnarchiver& coder);

 private:
  std::vector<const CHNName*> Parts() const;
  void ComputeLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  CHNNameRef separator_;
  CHNNameRef first_component_;
  CHNNameRef second_component_;
  std::optional<std::vector<CHNNameRef>> components_;
  mutable absl::Mutex mu_;
  mutable std::optional<bool> is_safe_ ABSL_GUARDED_BY(mu_);
  mutable std::optional<std::string> cached_unsafe_representation_
      ABSL_GUARDED_BY(mu_);
};

// `base` followed by the literal `suffix`, no separator.
CHNNameRef CHNNameWithSuffix(CHNNameRef base, std::string_view suffix);

// A known-safe name over the literal's bytes, not copied. The caller
// guarantees that they live for the whole process. Bytes that are not valid
// UTF-8 give a name without text.
std::shared_ptr<const CHNKnownSafeName> _CHNCompileTimeCstrName(
    const char* bytes, size_t length);

#endif  // IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNNAME_H_
