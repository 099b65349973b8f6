// Waiting in a test for an answer that arrives on another thread.

#ifndef TESTING_AWAIT_FUTURE_H_
#define TESTING_AWAIT_FUTURE_H_

#include <chrono>
#include <future>

#include "absl/strings/string_view.h"
#include "gtest/gtest.h"

namespace vt_testing {

// The future's value once it is ready. The 30 s wait is a safety net against
// a hung test, never a timing assertion: past it, the test fails with
// `failure` and gets a default value.
template <typename T>
T AwaitOrFail(std::future<T>& future, absl::string_view failure) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << failure;
    return {};
  }
  return future.get();
}

}  // namespace vt_testing

#endif  // TESTING_AWAIT_FUTURE_H_
