#include "platform/foundation/alternate_signal_stack.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

stack_t CurrentStack() {
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  return stack;
}

bool Enabled(const stack_t& stack) {
  return (stack.ss_flags & SS_DISABLE) == 0;
}

// Whether any page of the stack is still mapped.
bool Mapped(const stack_t& stack) {
  return !(msync(stack.ss_sp, stack.ss_size, MS_ASYNC) != 0 && errno == ENOMEM);
}

// How the page holding `address` may be used ("rw-p", say), from the
// process's memory map; empty when it is not mapped.
std::string PermissionsAt(const void* address) {
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t begin = 0, end = 0;
    char permissions[5] = {};
    if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end,
               permissions) == 3 &&
        begin <= wanted && wanted < end) {
      return permissions;
    }
  }
  return "";
}

// A sanitizer's runtime may give every thread a stack of its own, and then
// there is nothing for the scope to make.
bool NewThreadsHaveOne() {
  bool has = false;
  std::thread([&] { has = Enabled(CurrentStack()); }).join();
  return has;
}

TEST(AlternateSignalStackTest, AThreadStartedWithOneHasItUntilItEnds) {
  if (NewThreadsHaveOne())
    GTEST_SKIP() << "the sanitizer runtime gives every thread one";
  stack_t seen{};
  int argument = 0;
  StartThreadWithSignalStack(
      [&](std::unique_ptr<int> value) {
        seen = CurrentStack();
        argument = *value;
      },
      std::make_unique<int>(7))
      .join();
  EXPECT_EQ(argument, 7);
  ASSERT_TRUE(Enabled(seen));
  EXPECT_GE(seen.ss_size, 64u * 1024);
  EXPECT_GE(seen.ss_size, ScopedAlternateSignalStack::Size());
  EXPECT_FALSE(Mapped(seen)) << "the thread's stack outlived it";
}

TEST(AlternateSignalStackTest, TheScopeTakesItsStackAwayWhenItEnds) {
  if (NewThreadsHaveOne())
    GTEST_SKIP() << "the sanitizer runtime gives every thread one";
  stack_t inside{}, after{};
  bool mapped_after = true;
  std::string guard_permissions;
  std::thread([&] {
    {
      ScopedAlternateSignalStack scope;
      inside = CurrentStack();
      guard_permissions = PermissionsAt(static_cast<char*>(inside.ss_sp) - 1);
    }
    after = CurrentStack();
    mapped_after = Mapped(inside);
  }).join();
  ASSERT_TRUE(Enabled(inside));
  EXPECT_EQ(guard_permissions, "---p");
  EXPECT_FALSE(Enabled(after));
  EXPECT_FALSE(mapped_after);
}

TEST(AlternateSignalStackTest, AStackThatWasThereIsLeftAsItWas) {
  std::vector<char> own(ScopedAlternateSignalStack::Size());
  stack_t inside{}, after{};
  StartThreadWithSignalStack([&] {
    stack_t previous{};
    sigaltstack(nullptr, &previous);
    stack_t mine{};
    mine.ss_sp = own.data();
    mine.ss_size = own.size();
    sigaltstack(&mine, nullptr);
    {
      ScopedAlternateSignalStack scope;
      inside = CurrentStack();
    }
    after = CurrentStack();
    // Back to what the thread had, so that its own scope releases it.
    sigaltstack(&previous, nullptr);
  }).join();
  for (const stack_t& stack : {inside, after}) {
    EXPECT_TRUE(Enabled(stack));
    EXPECT_EQ(stack.ss_sp, own.data());
    EXPECT_EQ(stack.ss_size, own.size());
  }
}

}  // namespace
}  // namespace platform
