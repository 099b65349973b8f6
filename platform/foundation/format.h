#ifndef PLATFORM_FOUNDATION_FORMAT_H_
#define PLATFORM_FOUNDATION_FORMAT_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/object.h"

namespace platform {

// Formats like the platform's string formatting: printf conversions (flags,
// width, precision and the length modifiers hh h l ll q z t j L) plus "%@",
// which prints an object's description. So
//   StringWithFormat("[%p] %@ changed to %@ for session %@", this, key_path,
//   value, session)
// prints what the platform's own formatting would.
//
// Arguments are typed at the call site, so a mismatched conversion cannot read
// garbage: numbers print as numbers under any numeric conversion, "%@" takes
// anything, and a conversion that does not fit its argument (or a missing
// argument) prints a marker instead. What "%@" prints:
//   - objects (and pointers or shared_ptrs to them) with a `description()`
//   method: that description; "(null)" for
//     a null pointer;
//   - strings: the text; numbers: decimal; absl::Status: its ToString(); other
//   pointers: their address.
class FormatArg;
std::string StringWithFormatArgs(absl::string_view format,
                                 absl::Span<const FormatArg> args);

template <typename... Args>
std::string StringWithFormat(absl::string_view format, const Args&... args);

template <typename T>
concept Describable = requires(const T& t) {
  { t.description() } -> std::convertible_to<std::string>;
};

// One argument of StringWithFormat, captured by reference: valid only during
// the call.
class FormatArg {
 public:
  enum class Kind {
    kSigned,
    kUnsigned,
    kDouble,
    kPointer,
    kString,
    kCString,
    kObject
  };

  template <typename T>
  FormatArg(const T& value) {  // NOLINT: built implicitly from each argument
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      Set(Kind::kSigned), i_ = value ? 1 : 0;
    } else if constexpr (std::is_enum_v<U>) {
      SetInteger(static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (std::is_integral_v<U>) {
      SetInteger(value);
    } else if constexpr (std::is_floating_point_v<U>) {
      Set(Kind::kDouble), d_ = static_cast<double>(value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
      Set(Kind::kObject), p_ = nullptr;
    } else if constexpr (std::is_convertible_v<const U&, absl::string_view>) {
      if constexpr (std::is_pointer_v<U>) {
        Set(Kind::kCString), p_ = value;
      } else {
        Set(Kind::kString), text_ = absl::string_view(value);
      }
    } else if constexpr (std::is_same_v<U, std::string_view>) {
      Set(Kind::kString), text_ = absl::string_view(value.data(), value.size());
    } else if constexpr (std::is_same_v<U, absl::Status>) {
      Set(Kind::kObject), p_ = &value, describe_ = &DescribeStatus;
    } else if constexpr (std::is_pointer_v<U>) {
      SetPointer(value);
    } else if constexpr (requires { value.get(); }) {  // smart pointers
      SetPointer(value.get());
    } else if constexpr (Describable<U>) {
      Set(Kind::kObject), p_ = &value, describe_ = &DescribeObject<U>;
      if constexpr (std::is_base_of_v<Object, U>) object_ = &value;
    } else {
      static_assert(sizeof(U) == 0, "StringWithFormat cannot print this type");
    }
  }

  Kind kind() const { return kind_; }
  int64_t signed_value() const { return i_; }
  uint64_t unsigned_value() const { return u_; }
  double double_value() const { return d_; }
  const void* pointer() const { return p_; }
  // The argument as a platform object (see object.h), or null when it is none
  // (or a null pointer to one).
  const Object* object() const { return object_; }
  absl::string_view text() const { return text_; }
  // What "%@" prints.
  std::string Describe() const;

 private:
  void Set(Kind kind) { kind_ = kind; }

  template <typename I>
  void SetInteger(I value) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kSigned;
      i_ = value;
    } else {
      kind_ = Kind::kUnsigned;
      u_ = value;
    }
  }

  template <typename P>
  void SetPointer(P* pointer) {
    using Pointee = std::remove_cv_t<P>;
    if constexpr (Describable<Pointee>) {
      kind_ = Kind::kObject;
      p_ = pointer;
      describe_ = &DescribeObject<Pointee>;
      if constexpr (std::is_base_of_v<Object, Pointee>) object_ = pointer;
    } else {
      kind_ = Kind::kPointer;
      p_ = pointer;
    }
  }

  template <typename U>
  static std::string DescribeObject(const void* object) {
    return std::string(static_cast<const U*>(object)->description());
  }
  static std::string DescribeStatus(const void* status);

  Kind kind_ = Kind::kSigned;
  union {
    int64_t i_ = 0;
    uint64_t u_;
    double d_;
  };
  const void* p_ = nullptr;
  const Object* object_ = nullptr;
  absl::string_view text_;
  std::string (*describe_)(const void*) = nullptr;
};

template <typename... Args>
std::string StringWithFormat(absl::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return StringWithFormatArgs(format, {});
  } else {
    const FormatArg packed[] = {FormatArg(args)...};
    return StringWithFormatArgs(format, packed);
  }
}

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_FORMAT_H_
