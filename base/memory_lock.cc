/*
 * Locks pages of the program image into RAM with mlock, always through an MLockWrapper so a caller
 * can pass a fake that records or fails calls. LockPages reads the process's memory map, keeps
 * each file-backed mapping that is not mapped with no access, and locks it from the start of its
 * first page. LockBuildIDPages takes the build-id sections from the section classification, widens
 * them to whole pages, joins ranges that touch and locks each. Both stop at the first failed call,
 * report it through Fail, and log the bytes and number of calls unless --silent_init is set.
 */
#include "base/memory_lock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/log/log.h"
#include "base/init_vantor_flags.h"
#include "base/section_classification.h"
#include "base/sysinfo.h"

namespace base {
namespace {

// Callers return false right after this, so the message is the only trace of the failure: it is
// stored in `error` when one is given, otherwise written to the ERROR log.
void Fail(std::string* error, const char* message) {
  if (error != nullptr) {
    *error = message;
  } else {
    LOG(ERROR) << message;
  }
}

// The page size used to round lock ranges; cast to unsigned so the rounding below is done in
// uint64_t.
uint64_t PageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

// Defined out of line so the class's virtual table has one home in this file.
MLockWrapper::~MLockWrapper() = default;
void MLockWrapper::UnusedKeyMethod() {}

int MLockWrapperImpl::MLock(const void* address, size_t length) {
  return mlock(address, length);
}

// LockPages ignores the mapping type, so this locks the same mappings as LockAllExecutablePages.
bool LockHotExecutablePages(std::string* error) {
  MLockWrapperImpl wrapper;
  return internal::LockPages(internal::MappingType::kHot, &wrapper, error);
}

bool LockAllExecutablePages(std::string* error) {
  MLockWrapperImpl wrapper;
  return internal::LockPages(internal::MappingType::kAll, &wrapper, error);
}

// No error string is passed, so a failure here is reported only in the ERROR log.
bool LockBuildID() {
  MLockWrapperImpl wrapper;
  return internal::LockBuildIDPages(&wrapper, nullptr);
}

void MlockOnTmpfs::MlockAllowOnTmpfs(bool) {}

namespace internal {

bool LockPages(MappingType, MLockWrapper* wrapper, std::string* error) {
  // If the memory map can't be read, nothing is locked and the call fails.
  ProcMapsIterator it(0);
  if (!it.Valid()) {
    Fail(error, "Invalid ProcMapsIterator; can't mlock anything");
    return false;
  }
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t start, end;
  char* flags;
  char* file;
  // All ranges are collected before any lock is made.
  while (it.Next(&start, &end, &flags, nullptr, nullptr, &file)) {
    // Skips mappings whose name does not start with '/' (not backed by a file path), and private
    // mappings with no read, write or execute rights.
    if (file[0] != '/' || std::strncmp(flags, "---p", 4) == 0) continue;
    ranges.emplace_back(start, end);
  }
  const uint64_t page = PageSize();
  uint64_t total = 0;
  for (const auto& [range_start, range_end] : ranges) {
    // Only the start is rounded down; the length runs from that page start to the mapping's end.
    // For example, with 4096-byte pages, a mapping at 0x1234..0x3000 is locked as 0x1000 with
    // length 0x2000.
    const uint64_t rounded = range_start / page * page;
    if (wrapper->MLock(reinterpret_cast<const void*>(rounded),
                       range_end - rounded) != 0) {
      // errno is copied before snprintf and strerror run, since they may change it.
      const int saved = errno;
      char message[256];
      std::snprintf(message, sizeof(message),
                    "Could not lock page starting at %p: %s [%d]",
                    reinterpret_cast<void*>(rounded), std::strerror(saved),
                    saved);
      Fail(error, message);
      return false;
    }
    // The total counts the rounded lengths, so it can exceed the summed mapping sizes.
    total += range_end - rounded;
  }
  if (!absl::GetFlag(FLAGS_silent_init)) {
    LOG(INFO) << "mlock()-ed " << total << " bytes using " << ranges.size()
              << " syscalls.";
  }
  return true;
}

bool LockBuildIDPages(MLockWrapper* wrapper, std::string* error) {
  namespace classification = program_image_remapper::classification;
  // Sorted and coalesced first, so the page ranges below arrive in address order and the touch
  // test only has to look at the last kept range.
  const std::vector<classification::Section> sections =
      classification::SortAndCoalesce(classification::GetSections(
          classification::MemoryImportance::kBuildId));
  const uint64_t page = PageSize();
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  for (const classification::Section& section : sections) {
    const uint64_t start = section.start / page * page;
    // Start rounds down and end rounds up. With page p, the section [10p+5, 10p+9) becomes [10p,
    // 11p).
    const uint64_t end = (section.end + page - 1) / page * page;
    // Example with page p: kept [10p, 11p), then [11p+1, 12p+1) rounds to [11p, 13p); 11p <= 11p,
    // so the kept range grows to [10p, 13p) and one call locks 3p bytes.
    if (!kept.empty() && start <= kept.back().second) {
      // Touches or overlaps the last kept range: lock what lies beyond it
      // with that range, so no page of the build id is left out.
      if (end > kept.back().second) kept.back().second = end;
      continue;
    }
    kept.emplace_back(start, end);
  }
  uint64_t total = 0;
  for (const auto& [start, end] : kept) {
    if (wrapper->MLock(reinterpret_cast<const void*>(start), end - start) !=
        0) {
      const int saved = errno;
      char message[256];
      std::snprintf(message, sizeof(message),
                    "Could not lock 0x%lx bytes starting at %p: %s [%d]",
                    static_cast<unsigned long>(end - start),
                    reinterpret_cast<void*>(start), std::strerror(saved),
                    saved);
      Fail(error, message);
      return false;
    }
    total += end - start;
  }
  // Printed only on success; on failure the function has already returned.
  if (!absl::GetFlag(FLAGS_silent_init)) {
    LOG(INFO) << "mlock()-ed " << total << " bytes for BuildID, using "
              << kept.size() << " syscalls.";
  }
  return true;
}

}  // namespace internal
}  // namespace base
