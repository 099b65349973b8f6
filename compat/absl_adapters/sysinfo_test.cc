/*
 * Compares the adapters' answers with the kernel's gettid on two threads and with
 * std::thread::hardware_concurrency.
 */
#include "compat/absl_adapters/sysinfo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "gtest/gtest.h"

namespace {

TEST(SysinfoAdapterTest, ThreadIdIsTheKernelsOwn) {
  EXPECT_EQ(absl_adapters::CurrentThreadId(),
            static_cast<pid_t>(syscall(SYS_gettid)));
  pid_t other = 0;
  pid_t other_kernel = 0;
  std::thread([&] {
    other = absl_adapters::CurrentThreadId();
    other_kernel = static_cast<pid_t>(syscall(SYS_gettid));
  }).join();
  EXPECT_EQ(other, other_kernel);
  // A second thread gets an id of its own, different from the main thread's.
  EXPECT_NE(other, absl_adapters::CurrentThreadId());
}

TEST(SysinfoAdapterTest, CountsTheProcessors) {
  EXPECT_EQ(absl_adapters::NumCPUs(),
            static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace
