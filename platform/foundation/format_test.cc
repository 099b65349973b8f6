/*
 * Compares formatted output with the expected strings for flags, widths, precisions, each
 * conversion family, "%%", "%p" and "%@". It also checks that mismatched or missing arguments,
 * unknown letters and incomplete directives print markers.
 */
#include "platform/foundation/format.h"

#include <cstdint>
#include <memory>

#include "gtest/gtest.h"
#include "platform/foundation/data.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {
namespace {

// Only supplies a class name. The "%@" expectations below depend on Object's own description
// having the form "<Thing: address>".
class Thing final : public Object {
 public:
  absl::string_view class_name() const override { return "Thing"; }
};

TEST(FormatTest, PrintsLikeThePlatformsFormatting) {
  Thing thing;
  auto shared = std::make_shared<Thing>();
  std::shared_ptr<Thing> none;
  // A fixed address, so its "%p" output is known ahead of time. nullptr is stored as a null object
  // and prints "0x0".
  const void* raw = reinterpret_cast<const void*>(uintptr_t{0xabc});
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {StringWithFormat("%d|%5d|%-4d|%03d", 7, 42, 1, 5), "7|   42|1   |005"},
      {StringWithFormat("%lu %llu %zu %ld %lld", 1ul, 2ull, size_t{3}, -4l,
                        -5ll),
       "1 2 3 -4 -5"},
      {StringWithFormat("%x %X %#x %o", 255, 255, 255, 8), "ff FF 0xff 10"},
      {StringWithFormat("%f %.2f %lf %g %e", 1.5, 2.345, 3.0, 0.25, 100.0),
       "1.500000 2.35 3.000000 0.25 1.000000e+02"},
      {StringWithFormat("%s|%.3s|%6s", "abc", std::string("abcdef"), "x"),
       "abc|abc|     x"},
      {StringWithFormat("%c%c", 'o', 'k'), "ok"},
      {StringWithFormat("100%% %d", 1), "100% 1"},
      {StringWithFormat("%p %p", raw, nullptr), "0xabc 0x0"},
      {StringWithFormat("%@ changed to %@", std::string("state"), Value(3)),
       "state changed to 3"},
      {StringWithFormat("%@ %@ %@", 12, true, 0.5), "12 1 0.5"},
      {StringWithFormat("[%@]", none), "[(null)]"},
      {StringWithFormat("%@", absl::CancelledError("gone")), "CANCELLED: gone"},
      {StringWithFormat("%@", Data::Copy("\x01\x02")),
       "{length = 2, bytes = 0x0102}"},
      {StringWithFormat("%d", true), "1"},
      {StringWithFormat("%s", static_cast<const char*>(nullptr)), "(null)"},
      {StringWithFormat("é %@ ü", std::string("ñ")), "é ñ ü"},
  };
  // Each failure reports the got and want strings side by side.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(StringWithFormat("%@", thing),
            "<Thing: " + AddressText(&thing) + ">");
  // A shared_ptr is captured through get(). It prints as an object under "%@" and as its address
  // under "%p".
  EXPECT_EQ(StringWithFormat("%@ %p", shared, shared),
            "<Thing: " + AddressText(shared.get()) + "> " +
                AddressText(shared.get()));
  EXPECT_EQ(StringWithFormat("[%p] x", &thing),
            "[" + AddressText(&thing) + "] x");
}

TEST(FormatTest, MismatchesPrintMarkersInsteadOfReadingGarbage) {
  EXPECT_EQ(StringWithFormat("%d", std::string("text")), "(bad argument)");
  EXPECT_EQ(StringWithFormat("%s", 5), "(bad argument)");
  EXPECT_EQ(StringWithFormat("%d and %d", 1), "1 and (missing argument)");
  // The argument is used up even though the letter is unknown.
  EXPECT_EQ(StringWithFormat("%k", 1), "(unknown conversion)");
  EXPECT_EQ(StringWithFormat("tail %", 1), "tail (incomplete conversion)");
  EXPECT_EQ(StringWithFormat("no args"), "no args");
  // The double is above the 9.2e18 clamp, so it prints as the long long maximum.
  EXPECT_EQ(StringWithFormat("%d", 1e300), "9223372036854775807");
}

}  // namespace
}  // namespace platform
