/*
 * Tests both callstack forms: the symbol form's skip rules on a fixed list, the exact frame
 * skipping of live captures, and the cases that leave nothing. Enumeration with an early stop,
 * equality, hash and description are checked as well. Captures go through the noinline helpers so
 * the test knows the address its own frame returns to, and can find where a kept stack begins.
 */
#include "Shared/Logging/VSPLogCallstack.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Captures from a frame of its own and tells where that frame returns to, which
// is the address of its caller's frame in the stack.
ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogAddressCallstack>
CaptureAddresses(uint64_t n, void** return_address) {
  *return_address = __builtin_return_address(0);
  auto callstack =
      VSPLogAddressCallstack::addressCallstackIgnoringFrameCount(n);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return callstack;
}

ABSL_ATTRIBUTE_NOINLINE std::shared_ptr<const VSPLogSymbolCallstack>
CaptureSymbols(uint64_t n, void** return_address) {
  *return_address = __builtin_return_address(0);
  auto callstack = VSPLogSymbolCallstack::symbolCallstackIgnoringFrameCount(n);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return callstack;
}

// Collects the addresses through enumeration and checks that the indices run 0, 1, 2 and on.
std::vector<void*> Addresses(const VSPLogAddressCallstack& callstack) {
  std::vector<void*> addresses;
  callstack.enumerateAddressesWithBlock(
      [&](void* address, size_t index, bool*) {
        EXPECT_EQ(index, addresses.size());
        addresses.push_back(address);
      });
  return addresses;
}

// Formats an address as "[%p]", the form the test expects inside a frame's symbol text.
std::string Bracketed(void* address) {
  char text[32];
  std::snprintf(text, sizeof(text), "[%p]", address);
  return text;
}

TEST(VSPLogSymbolCallstackTest, SkipRules) {
  const std::vector<std::string> symbols = {"capturer", "caller", "outer"};
  EXPECT_THAT(
      VSPLogSymbolCallstack::callstackFromSymbols(symbols, 0)->symbols(),
      ElementsAre("caller", "outer"));
  EXPECT_THAT(
      VSPLogSymbolCallstack::callstackFromSymbols(symbols, 1)->symbols(),
      ElementsAre("outer"));
  // Exactly n + 1 frames: an empty list; fewer: none.
  EXPECT_THAT(
      VSPLogSymbolCallstack::callstackFromSymbols(symbols, 2)->symbols(),
      ElementsAre());
  EXPECT_EQ(VSPLogSymbolCallstack::callstackFromSymbols(symbols, 3), nullptr);
  EXPECT_EQ(VSPLogSymbolCallstack::callstackFromSymbols({}, 0), nullptr);
}

TEST(VSPLogSymbolCallstackTest, CaptureSkipsItselfAndTheCallersFrames) {
  void* return_address = nullptr;
  // With n = 0, symbols[0] is CaptureSymbols' own frame, so symbols[1] is this test's frame, which
  // holds the return address.
  auto own = CaptureSymbols(0, &return_address);
  ASSERT_NE(own, nullptr);
  ASSERT_GE(own->symbols().size(), 2u);
  EXPECT_THAT(own->symbols()[1], HasSubstr(Bracketed(return_address)));

  // n = 1 also drops CaptureSymbols' frame, so this test's frame comes first.
  auto skipped = CaptureSymbols(1, &return_address);
  ASSERT_NE(skipped, nullptr);
  EXPECT_THAT(skipped->symbols()[0], HasSubstr(Bracketed(return_address)));
  // 100000 frames is deeper than this stack, so the result is none.
  EXPECT_EQ(VSPLogSymbolCallstack::symbolCallstackIgnoringFrameCount(100000),
            nullptr);
}

TEST(VSPLogSymbolCallstackTest, EqualityHashAndDescription) {
  const VSPLogSymbolCallstack a({"x", "y"}), b({"x", "y"}), c({"x"});
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.isEqual(&c));
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_THAT(a.description(), HasSubstr("x"));
  EXPECT_THAT(a.description(), HasSubstr("y"));
}

TEST(VSPLogAddressCallstackTest, CaptureSkipsItselfAndTheCallersFrames) {
  void* return_address = nullptr;
  auto own = CaptureAddresses(0, &return_address);
  ASSERT_NE(own, nullptr);
  std::vector<void*> addresses = Addresses(*own);
  ASSERT_GE(addresses.size(), 2u);
  EXPECT_EQ(own->frameCount(), addresses.size());
  // The first kept frame is CaptureAddresses' own, the next its caller's.
  EXPECT_EQ(addresses[1], return_address);

  auto skipped = CaptureAddresses(1, &return_address);
  ASSERT_NE(skipped, nullptr);
  addresses = Addresses(*skipped);
  EXPECT_EQ(addresses[0], return_address);
  // Both captures are made from this function at the same depth, so one more skipped frame leaves
  // exactly one fewer address.
  EXPECT_EQ(skipped->frameCount(), own->frameCount() - 1);
}

TEST(VSPLogAddressCallstackTest, SkippingEveryFrameGivesNone) {
  void* ignored;
  auto all = CaptureAddresses(0, &ignored);
  ASSERT_NE(all, nullptr);
  // frameCount frames are left after the two capture frames and n = 0: skipping
  // all of them, or more, leaves nothing.
  EXPECT_EQ(CaptureAddresses(all->frameCount(), &ignored), nullptr);
  EXPECT_EQ(CaptureAddresses(all->frameCount() + 50, &ignored), nullptr);
  EXPECT_NE(CaptureAddresses(all->frameCount() - 1, &ignored), nullptr);
  // Here m + 1 wraps to zero, and the m >= captured test alone gives none.
  EXPECT_EQ(
      VSPLogAddressCallstack::initWithAddressesIgnoringFrameCount(UINT64_MAX),
      nullptr);
}

TEST(VSPLogAddressCallstackTest, EnumerationStopsWhenAsked) {
  void* ignored;
  auto callstack = CaptureAddresses(0, &ignored);
  // A third frame is needed for the stop at index 1 to be seen skipping index 2.
  ASSERT_GE(callstack->frameCount(), 3u);
  std::vector<size_t> seen;
  callstack->enumerateAddressesWithBlock([&](void*, size_t index, bool* stop) {
    seen.push_back(index);
    if (index == 1) *stop = true;
  });
  EXPECT_THAT(seen, ElementsAre(0, 1));
}

TEST(VSPLogAddressCallstackTest, EqualityHashAndDescription) {
  void* ignored;
  std::vector<std::shared_ptr<const VSPLogAddressCallstack>> same_place;
  // One call site for both: a volatile count keeps the loop from being
  // unrolled into two.
  volatile int rounds = 2;
  while (same_place.size() < static_cast<size_t>(rounds))
    same_place.push_back(CaptureAddresses(0, &ignored));
  // One more skipped frame gives one fewer address, so the counts alone make the two unequal.
  auto elsewhere = CaptureAddresses(1, &ignored);
  EXPECT_TRUE(same_place[0]->isEqual(same_place[1].get()));
  // The hash is exactly the frame count.
  EXPECT_EQ(same_place[0]->hash(), same_place[0]->frameCount());
  EXPECT_FALSE(same_place[0]->isEqual(elsewhere.get()));
  EXPECT_FALSE(same_place[0]->isEqual(nullptr));
  EXPECT_THAT(same_place[0]->description(),
              MatchesRegex("<VSPLogAddressCallstack 0x[0-9a-f]+> \\{ "
                           "0x[0-9a-f]+(, 0x[0-9a-f]+)* \\}"));
}

}  // namespace
