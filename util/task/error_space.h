// Error spaces: a named family of error codes that a status can carry beside
// its canonical code, and the process-wide registry that finds a space by its
// name.
//
//   class RpcErrorSpace : public util::ErrorSpaceImpl<RpcErrorSpace> {
//    public:
//     static absl::string_view space_name() { return "rpc"; }
//     static std::string code_to_string(int code) { ... }
//     static absl::StatusCode canonical_code(int code) { ... }
//   };
//   const util::ErrorSpace* space = util::ErrorSpace::GetBase<RpcErrorSpace>();
//
// A space is an immutable object of three plain function pointers (no virtual
// table, so it can be constant initialised and used during static
// initialisation); spaces are compared by address. Each space class registers
// itself once before main through ErrorSpace::Registerer.

#ifndef UTIL_TASK_ERROR_SPACE_H_
#define UTIL_TASK_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace util {

class ErrorSpace {
 public:
  using NameFunction = absl::string_view (*)(const ErrorSpace* space);
  using CodeToStringFunction = std::string (*)(const ErrorSpace* space,
                                               int code);
  using CanonicalCodeFunction = absl::StatusCode (*)(const ErrorSpace* space,
                                                     int code);
  using Getter = const ErrorSpace* (*)();

  constexpr ErrorSpace(NameFunction name, CodeToStringFunction code_to_string,
                       CanonicalCodeFunction canonical_code)
      : name_(name),
        code_to_string_(code_to_string),
        canonical_code_(canonical_code) {}
  ErrorSpace(const ErrorSpace&) = delete;
  ErrorSpace& operator=(const ErrorSpace&) = delete;

  // The space's name, fixed for the life of the process.
  absl::string_view SpaceName() const { return name_(this); }
  // A readable name of `code` in this space.
  std::string String(int code) const { return code_to_string_(this, code); }
  // The canonical code that `code` of this space stands for.
  absl::StatusCode CanonicalCode(int code) const {
    return canonical_code_(this, code);
  }

  // Registers the space that `getter` returns. Before the registry is first
  // searched the getter is only kept (it runs when the first Find builds the
  // static map); afterwards it runs at once and the space goes to the dynamic
  // map. The later of two registrations of one name wins.
  static void Register(Getter getter);
  // Registers `space` under `name`, replacing an earlier space of that name.
  // The name "generic" is reserved for the generic space and is ignored.
  static void Register(absl::string_view name, const ErrorSpace* space);

  // The space registered under `name`, or null. "generic" is always the generic
  // space. Safe from any thread.
  static const ErrorSpace* Find(absl::string_view name);

  // The single space object of class T (see ErrorSpaceImpl); using it registers
  // the space before main.
  template <typename T>
  static const ErrorSpace* GetBase();

  template <typename T>
  class Registerer;

 private:
  const NameFunction name_;
  const CodeToStringFunction code_to_string_;
  const CanonicalCodeFunction canonical_code_;
};

// Turns a class T with the static operations space_name(), code_to_string(int)
// and canonical_code(int) into an error space. T derives from
// ErrorSpaceImpl<T>.
template <typename T>
class ErrorSpaceImpl : public ErrorSpace {
 protected:
  constexpr ErrorSpaceImpl()
      : ErrorSpace(&SpaceNameImpl, &CodeToStringImpl, &CanonicalCodeImpl) {}

 private:
  static absl::string_view SpaceNameImpl(const ErrorSpace*) {
    return T::space_name();
  }
  static std::string CodeToStringImpl(const ErrorSpace*, int code) {
    return T::code_to_string(code);
  }
  static absl::StatusCode CanonicalCodeImpl(const ErrorSpace*, int code) {
    return T::canonical_code(code);
  }
};

namespace internal_status {

// The one space object of each space class, constant initialised so that it
// exists during static initialisation.
template <typename T>
struct ErrorSpaceInstance {
  static constexpr T value = T();
};

}  // namespace internal_status

// Its token's initialisation registers the space of class T, once per program
// however many places name it.
template <typename T>
class ErrorSpace::Registerer {
 public:
  static const bool register_token;
};

template <typename T>
const bool ErrorSpace::Registerer<T>::register_token =
    (ErrorSpace::Register(&ErrorSpace::GetBase<T>), true);

template <typename T>
const ErrorSpace* ErrorSpace::GetBase() {
  // Naming the token instantiates it, which registers the space before main.
  static_cast<void>(&Registerer<T>::register_token);
  return &internal_status::ErrorSpaceInstance<T>::value;
}

}  // namespace util

#endif  // UTIL_TASK_ERROR_SPACE_H_
