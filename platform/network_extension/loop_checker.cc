/*
 * Compares the loop state that PollLoop records as running on the calling thread with the one the
 * checker was built for; on a mismatch it prints both loops' names and aborts.
 */
#include "platform/network_extension/loop_checker.h"

#include <cstdio>
#include <cstdlib>

#include "absl/strings/str_cat.h"

namespace platform {

LoopChecker::LoopChecker(const PollLoop::State* loop)
    : loop_(loop), name_(PollLoop::NameOf(*loop)) {}

void LoopChecker::Check() const {
  const PollLoop::State* const running = PollLoop::calling_loop_;
  // Pointers are compared, not names, so two loops with the same name still count as different
  // loops.
  if (running == loop_) [[likely]]
    return;
  const std::string message = absl::StrCat(
      "state of poll loop \"", name_, "\" touched ",
      running != nullptr
          ? absl::StrCat("on poll loop \"", PollLoop::NameOf(*running), "\"")
          : "outside any poll loop");
  std::fprintf(stderr, "platform/network_extension: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
