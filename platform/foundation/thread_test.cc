/*
 * Tests thread naming, Backtrace and CallStackSymbols, plus UTF-8 checking by
 * StringWithUTF8String. The stack tests go through helpers that record their own return address
 * and stay out of line and out of tail calls, so the second captured frame can be matched exactly.
 */
#include "platform/foundation/thread.h"

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/utf8.h"

namespace platform {
namespace {

TEST(ThreadTest, NameOfTheCallingThread) {
  std::optional<std::string> named, unnamed;
  // The naming runs on a fresh thread so the test thread's name is untouched. Setting an empty
  // name must read back as none.
  std::thread([&] {
    pthread_setname_np(pthread_self(), "worker.one");
    named = CurrentThreadName();
    pthread_setname_np(pthread_self(), "");
    unnamed = CurrentThreadName();
  }).join();
  EXPECT_EQ(named, "worker.one");
  EXPECT_EQ(unnamed, std::nullopt);
}

ABSL_ATTRIBUTE_NOINLINE std::vector<std::string> SymbolsFromHere(
    void** return_address) {
  *return_address = __builtin_return_address(0);
  // Entry 0 of the result is this helper's frame; entry 1 is the caller's frame at the recorded
  // return address.
  std::vector<std::string> symbols = CallStackSymbols();
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return symbols;
}

ABSL_ATTRIBUTE_NOINLINE int AddressesFromHere(void** buffer, int size,
                                              void** return_address) {
  *return_address = __builtin_return_address(0);
  const int count = Backtrace(buffer, size);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
  return count;
}

TEST(ThreadTest, BacktraceStartsInTheCallersFrame) {
  void* addresses[64];
  void* caller_return = nullptr;
  const int count = AddressesFromHere(addresses, 64, &caller_return);
  ASSERT_GE(count, 2);
  // The second address is where AddressesFromHere returns to.
  EXPECT_EQ(addresses[1], caller_return);
  // A small buffer takes the innermost frames only.
  void* two[2];
  // With room for only two, the walk stops full and still holds this helper and its caller.
  EXPECT_EQ(AddressesFromHere(two, 2, &caller_return), 2);
  EXPECT_EQ(two[1], caller_return);
  // A size of zero writes nothing and returns zero.
  EXPECT_EQ(Backtrace(two, 0), 0);
}

TEST(ThreadTest, CallStackStartsAtTheCaller) {
  void* caller_return = nullptr;
  const std::vector<std::string> symbols = SymbolsFromHere(&caller_return);
  ASSERT_GE(symbols.size(), 2u);
  // The second entry is the frame SymbolsFromHere returns into.
  char address[32];
  // The bracketed %p form matches how each entry ends with its frame's address.
  snprintf(address, sizeof(address), "[%p]", caller_return);
  EXPECT_THAT(symbols[1], ::testing::HasSubstr(address));
}

TEST(Utf8Test, StringsFromUtf8Text) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Valid rows must come back byte for byte. The invalid rows cover stray, overlong, surrogate,
  // out-of-range and cut-short sequences.
  for (const Case& c : {Case{"", true}, Case{"plain", true},
                        Case{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
                        Case{"\x80", false},              // stray continuation
                        Case{"\xc0\xaf", false},          // overlong
                        Case{"\xed\xa0\x80", false},      // surrogate
                        Case{"\xf4\x90\x80\x80", false},  // above U+10FFFF
                        Case{"cut \xe2\x82", false}}) {
    const std::optional<std::string> s = StringWithUTF8String(c.text);
    EXPECT_EQ(s.has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(*s, c.text);
    }
  }
  EXPECT_EQ(StringWithUTF8String(nullptr), std::nullopt);
}

}  // namespace
}  // namespace platform
