/*
 * Tests the error-space registry and the generic space. `ErrorSpace::Register` adds a space under
 * its name, either as an object or as a getter, and `ErrorSpace::Find` looks it up. The cases
 * cover spaces registered before main and the protected "generic" name. They also cover a later
 * registration replacing an earlier one, getters registered after the first search, and `Find`
 * running while other threads register. The generic space's code texts and canonical codes are
 * checked against `util::error::Code`. Spaces are fetched through `ErrorSpaceInstance`, so each
 * test, not static initialisation, decides when its space is registered.
 */
#include "util/task/error_space.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "util/task/codes.pb.h"
#include "util/task/generic_error_space.h"
#include "util/task/test_spaces.h"

namespace util {
namespace {

using testing::RpcErrorSpace;

// The space object of T without naming its registration token, so that T is not
// registered before main: these tests register their spaces themselves.
template <typename T>
const ErrorSpace* Unregistered() {
  return &internal_status::ErrorSpaceInstance<T>::value;
}

// Named like the generic space: its registration must change nothing.
class FakeGenericSpace : public ErrorSpaceImpl<FakeGenericSpace> {
 public:
  static absl::string_view space_name() { return "generic"; }
  // Every code reads "fake", so a `Find` that reached this space instead of the real generic one
  // would show up in the `String(3)` check.
  static std::string code_to_string(int code) { return "fake"; }
  static absl::StatusCode canonical_code(int code) {
    return absl::StatusCode::kInternal;
  }
};

// Spaces sharing one name, registered explicitly by the tests.
template <int N>
class SharedNameSpace : public ErrorSpaceImpl<SharedNameSpace<N>> {
 public:
  static absl::string_view space_name() { return "shared"; }
  // Each instantiation prints its own `N`, so `String(0)` tells which of the same-named spaces
  // `Find` returned.
  static std::string code_to_string(int code) { return absl::StrCat(N); }
  static absl::StatusCode canonical_code(int code) {
    return absl::StatusCode::kInternal;
  }
};

// Registered only inside its test, after a `Find` has already run.
class LateSpace : public ErrorSpaceImpl<LateSpace> {
 public:
  static absl::string_view space_name() { return "late"; }
  static std::string code_to_string(int code) { return "late"; }
  static absl::StatusCode canonical_code(int code) {
    return absl::StatusCode::kInternal;
  }
};

// A family of spaces registered while other threads search.
template <int N>
class ConcurrentSpace : public ErrorSpaceImpl<ConcurrentSpace<N>> {
 public:
  static absl::string_view space_name() {
    // Built once per `N` and never freed, so the returned view stays valid for the rest of the
    // program, including while reader threads compare it.
    static const std::string* const name =
        new std::string(absl::StrCat("concurrent-", N));
    return *name;
  }
  static std::string code_to_string(int code) { return ""; }
  static absl::StatusCode canonical_code(int code) {
    return absl::StatusCode::kInternal;
  }
};

// Reached through GetBase, so it registered during static initialisation,
// before any search.
TEST(ErrorSpaceRegistryTest, SpaceRegisteredBeforeMainIsFound) {
  EXPECT_EQ(ErrorSpace::Find("rpc"), RpcErrorSpace::Get());
  // `String(5)` shows that the code text comes from the found space itself.
  EXPECT_EQ(ErrorSpace::Find("rpc")->String(5), "rpc-5");
  // An unknown name gives null, not the generic space.
  EXPECT_EQ(ErrorSpace::Find("no such space"), nullptr);
}

TEST(ErrorSpaceRegistryTest, GenericNameAlwaysMeansTheGenericSpace) {
  EXPECT_EQ(ErrorSpace::Find("generic"), CanonicalErrorSpace());
  // Both forms of `Register` are tried: name with object, and getter. Neither may displace the
  // generic space, and `String(3)` proves the real one still answers.
  ErrorSpace::Register("generic", Unregistered<FakeGenericSpace>());
  ErrorSpace::Register(&Unregistered<FakeGenericSpace>);
  EXPECT_EQ(ErrorSpace::Find("generic"), CanonicalErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("generic")->String(3), "invalid_argument");
}

// Direct and getter registrations share one name table. The getter for `SharedNameSpace<3>`
// replaces the direct registration of `<2>`, seen when `String(0)` returns "3".
TEST(ErrorSpaceRegistryTest, LaterRegistrationOfANameWins) {
  ErrorSpace::Register("shared", Unregistered<SharedNameSpace<1>>());
  ErrorSpace::Register("shared", Unregistered<SharedNameSpace<2>>());
  EXPECT_EQ(ErrorSpace::Find("shared"), Unregistered<SharedNameSpace<2>>());
  ErrorSpace::Register(&Unregistered<SharedNameSpace<3>>);
  EXPECT_EQ(ErrorSpace::Find("shared")->String(0), "3");
}

TEST(ErrorSpaceRegistryTest,
     GetterRegisteredAfterTheFirstSearchGoesToTheDynamicMap) {
  ASSERT_NE(ErrorSpace::Find("rpc"),
            nullptr);  // The static map exists from here on.
  // "late" is missing up to here, so the later hit proves the registration itself took effect.
  EXPECT_EQ(ErrorSpace::Find("late"), nullptr);
  ErrorSpace::Register(&Unregistered<LateSpace>);
  EXPECT_EQ(ErrorSpace::Find("late"), Unregistered<LateSpace>());
}

// Fold expression registering `ConcurrentSpace<0>` through `<N-1>` one after another on the
// calling thread.
template <int... N>
void RegisterConcurrentSpaces(std::integer_sequence<int, N...>) {
  (ErrorSpace::Register(&Unregistered<ConcurrentSpace<N>>), ...);
}

// The expected object for each index, gathered without registering anything.
template <int... N>
std::vector<const ErrorSpace*> ConcurrentSpaces(
    std::integer_sequence<int, N...>) {
  return {Unregistered<ConcurrentSpace<N>>()...};
}

// Eight readers search all 32 names plus "rpc" and "generic" in a loop while the main thread
// registers. A name may still be missing mid-run but must never resolve to a different space. The
// two fixed names must resolve correctly throughout.
TEST(ErrorSpaceRegistryTest, FindRunsFromManyThreadsWhileSpacesRegister) {
  constexpr int kSpaces = 32;
  const std::vector<const ErrorSpace*> spaces =
      ConcurrentSpaces(std::make_integer_sequence<int, kSpaces>());
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // Atomic because every reader thread increments it.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (int i = 0; i < kSpaces; ++i) {
          const ErrorSpace* found =
              ErrorSpace::Find(absl::StrCat("concurrent-", i));
          if (found != nullptr && found != spaces[i]) ++wrong;
        }
        if (ErrorSpace::Find("rpc") != RpcErrorSpace::Get()) ++wrong;
        if (ErrorSpace::Find("generic") != CanonicalErrorSpace()) ++wrong;
      }
    });
  }
  RegisterConcurrentSpaces(std::make_integer_sequence<int, kSpaces>());
  // Set only after every registration returns; each reader exits after finishing its current
  // sweep.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // After the join every name must resolve, so no registration was lost to concurrent searching.
  for (int i = 0; i < kSpaces; ++i)
    EXPECT_EQ(ErrorSpace::Find(absl::StrCat("concurrent-", i)), spaces[i]);
}

// Codes 0 to 16 and 20 have names; 17 lies in the gap between them and prints in decimal, like
// negative and maximal values.
TEST(GenericErrorSpaceTest, CodeTexts) {
  const struct {
    int code;
    std::string text;
  } cases[] = {{0, "OK"},
               {1, "cancelled"},
               {3, "invalid_argument"},
               {13, "internal"},
               {16, "unauthenticated"},
               {20, "unknown"},
               {17, "17"},
               {-1, "-1"},
               {2147483647, "2147483647"}};
  const ErrorSpace* generic = CanonicalErrorSpace();
  EXPECT_EQ(generic->SpaceName(), "generic");
  for (const auto& c : cases)
    EXPECT_EQ(generic->String(c.code), c.text) << c.code;
}

// The names are the enumerators of util::error::Code in lower case.
TEST(GenericErrorSpaceTest, NamesFollowTheCodeEnumeration) {
  // 0 is left out of the loop; the table prints it as "OK".
  for (int code = 1; code <= 16; ++code) {
    std::string name =
        util::error::Code_Name(static_cast<util::error::Code>(code));
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(CanonicalErrorSpace()->String(code), name);
  }
  // 20 is an enumerator and 17 is not, the same gap the code table relies on.
  EXPECT_TRUE(util::error::Code_IsValid(20));
  EXPECT_FALSE(util::error::Code_IsValid(17));
  EXPECT_EQ(util::error::Code_descriptor()->full_name(), "util.error.Code");
  EXPECT_EQ(ToAbslStatusCode(util::error::NOT_FOUND),
            absl::StatusCode::kNotFound);
  EXPECT_EQ(ToUtilErrorCode(absl::StatusCode::kDataLoss),
            util::error::DATA_LOSS);
}

// 0 to 16 pass through unchanged; 20 gives `kUnknown` like negatives do, even though it has a
// name.
TEST(GenericErrorSpaceTest, CanonicalCodes) {
  const ErrorSpace* generic = CanonicalErrorSpace();
  for (int code = 0; code <= 16; ++code)
    EXPECT_EQ(generic->CanonicalCode(code),
              static_cast<absl::StatusCode>(code));
  EXPECT_EQ(generic->CanonicalCode(20), absl::StatusCode::kUnknown);
  EXPECT_EQ(generic->CanonicalCode(-3), absl::StatusCode::kUnknown);
}

}  // namespace
}  // namespace util
