// The comparisons behind CHECK_EQ and friends, and the message of a failed
// CHECK_OK.

#ifndef ABSL_LOG_INTERNAL_CHECK_OP_H_
#define ABSL_LOG_INTERNAL_CHECK_OP_H_

#include <concepts>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/base/optimization.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

class Status;  // absl/status/status.h; only callers of CHECK_OK need it, and
               // they have it.

namespace log_internal {

// Integer operands are taken by value, so that a `static const int` class
// member without an out-of-line definition can be compared without being
// odr-used.
template <typename T>
const T& GetReferenceableValue(const T& t) {
  return t;
}
inline char GetReferenceableValue(char t) { return t; }
inline signed char GetReferenceableValue(signed char t) { return t; }
inline unsigned char GetReferenceableValue(unsigned char t) { return t; }
inline short GetReferenceableValue(short t) {
  return t;
}  // NOLINT(runtime/int)
inline unsigned short GetReferenceableValue(unsigned short t) {
  return t;
}  // NOLINT(runtime/int)
inline int GetReferenceableValue(int t) { return t; }
inline unsigned int GetReferenceableValue(unsigned int t) { return t; }
inline long GetReferenceableValue(long t) { return t; }  // NOLINT(runtime/int)
inline unsigned long GetReferenceableValue(unsigned long t) {
  return t;
}  // NOLINT(runtime/int)
inline long long GetReferenceableValue(long long t) {
  return t;
}  // NOLINT(runtime/int)
inline unsigned long long GetReferenceableValue(unsigned long long t) {
  return t;
}  // NOLINT(runtime/int)

// How an operand of a failed comparison is printed. Characters print quoted (or
// as their value when not printable), character pointers as strings ("(null)"
// for a null one), nullptr as "nullptr", enums without an operator<< as their
// underlying value, and anything else that cannot be streamed as "UNPRINTABLE".
void PrintCheckOpValue(std::ostream& os, char v);
void PrintCheckOpValue(std::ostream& os, signed char v);
void PrintCheckOpValue(std::ostream& os, unsigned char v);
void PrintCheckOpValue(std::ostream& os, std::nullptr_t);
void PrintCheckOpValue(std::ostream& os, const char* v);
void PrintCheckOpValue(std::ostream& os, const signed char* v);
void PrintCheckOpValue(std::ostream& os, const unsigned char* v);

template <typename T>
concept Streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

template <typename T>
void MakeCheckOpValueString(std::ostream& os, const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char> ||
                std::is_same_v<U, unsigned char> ||
                std::is_same_v<U, std::nullptr_t>) {
    PrintCheckOpValue(os, v);
  } else if constexpr (
      std::is_pointer_v<U> &&
      (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char> ||
       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>,
                      signed char> ||
       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>,
                      unsigned char>)) {
    PrintCheckOpValue(
        os, static_cast<const std::remove_cv_t<std::remove_pointer_t<U>>*>(v));
  } else if constexpr (Streamable<T>) {
    os << v;
  } else if constexpr (std::is_enum_v<U>) {
    os << static_cast<std::underlying_type_t<U>>(v);
  } else {
    os << "UNPRINTABLE";
  }
}

// Builds "<exprtext> (<v1> vs. <v2>)".
class CheckOpMessageBuilder final {
 public:
  explicit CheckOpMessageBuilder(const char* exprtext);
  CheckOpMessageBuilder(const CheckOpMessageBuilder&) = delete;
  CheckOpMessageBuilder& operator=(const CheckOpMessageBuilder&) = delete;
  ~CheckOpMessageBuilder();
  std::ostream& ForVar1();
  std::ostream& ForVar2();
  // The finished message, on the heap: the failing statement never returns to
  // free it.
  std::string* NewString();

 private:
  struct Data;
  std::unique_ptr<Data> data_;
};

template <typename T1, typename T2>
ABSL_ATTRIBUTE_NOINLINE std::string* MakeCheckOpString(const T1& v1,
                                                       const T2& v2,
                                                       const char* exprtext) {
  CheckOpMessageBuilder builder(exprtext);
  MakeCheckOpValueString(builder.ForVar1(), v1);
  MakeCheckOpValueString(builder.ForVar2(), v2);
  return builder.NewString();
}

// Integers of different signedness compare by value (-1 < 0u holds), not after
// the usual arithmetic conversions, which would silently turn a negative number
// into a huge one.
template <typename T>
concept CheckOpInteger =
    std::integral<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
    !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;
template <typename T1, typename T2>
concept MixedSignIntegers = CheckOpInteger<T1> && CheckOpInteger<T2> &&
    (std::is_signed_v<T1> != std::is_signed_v<T2>);

#define ABSL_LOG_INTERNAL_CHECK_OP_IMPL(name, op, cmp)       \
  template <typename T1, typename T2>                        \
  inline std::string* name##Impl(const T1& v1, const T2& v2, \
                                 const char* exprtext) {     \
    bool ok;                                                 \
    if constexpr (MixedSignIntegers<T1, T2>) {               \
      ok = cmp(v1, v2);                                      \
    } else {                                                 \
      ok = static_cast<bool>(v1 op v2);                      \
    }                                                        \
    if (ABSL_PREDICT_TRUE(ok)) return nullptr;               \
    return MakeCheckOpString(v1, v2, exprtext);              \
  }

ABSL_LOG_INTERNAL_CHECK_OP_IMPL(Check_EQ, ==, std::cmp_equal)
ABSL_LOG_INTERNAL_CHECK_OP_IMPL(Check_NE, !=, std::cmp_not_equal)
ABSL_LOG_INTERNAL_CHECK_OP_IMPL(Check_LT, <, std::cmp_less)
ABSL_LOG_INTERNAL_CHECK_OP_IMPL(Check_LE, <=, std::cmp_less_equal)
ABSL_LOG_INTERNAL_CHECK_OP_IMPL(Check_GT, >, std::cmp_greater)
ABSL_LOG_INTERNAL_CHECK_OP_IMPL(Check_GE, >=, std::cmp_greater_equal)
#undef ABSL_LOG_INTERNAL_CHECK_OP_IMPL

// CHECK_OK accepts an absl::Status or an absl::StatusOr<T>.
template <typename T>
const absl::Status* AsStatus(const T& value) {
  if constexpr (requires { value.status(); }) {
    return &value.status();
  } else {
    return &value;
  }
}

// Builds "<prefix> (<status>)", e.g. "Open() is OK (NOT_FOUND: no such file)".
std::string* MakeCheckOkFailString(const absl::Status* status,
                                   const char* prefix);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_CHECK_OP_H_
