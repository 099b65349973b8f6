/*
 * Answers signing questions about a process or a path by loading the registry afresh on every
 * call, finding the entry for the code's path and comparing its digest with one computed now. Code
 * objects come from CopySelf, CopyGuestWithPid or CreateWithPath and are then passed to
 * CopySigningInformation or CheckValidity. For another process, the object holds a pidfd and an
 * open descriptor of the executable it runs. StillRunning is checked after the registry loads and
 * again when validation ends.
 */
#include "platform/security/code_signing/code_signing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc 2.36's header declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <string>
#include <utility>

#include "platform/security/code_signing/code_digest.h"
#include "platform/security/code_signing/read_link.h"

#ifndef VT_SIGNING_REGISTRY_PATH
#error "VT_SIGNING_REGISTRY_PATH names the installed signing registry"
#endif

namespace platform {

const char* const kSigningRegistryPath = VT_SIGNING_REGISTRY_PATH;

namespace {

constexpr SecCSFlags kStaticValidityFlags =
    kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate;

// Opens the executable that the process whose /proc folder is `proc` runs,
// and reads where the system says it lies.
bool OpenExecutable(const std::string& proc, std::string* path, int* fd) {
  // Reading the link gives the path as the kernel reports it. Opening the link opens the file
  // actually being run, even when that path now names another file or nothing.
  const std::string link = proc + "/exe";
  if (!ReadLinkAt(AT_FDCWD, link.c_str(), path)) return false;
  *fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
  return *fd >= 0;
}

}  // namespace

Code::~Code() { Reset(); }

Code::Code(Code&& other) noexcept { *this = std::move(other); }

// Reset closes whatever this object held before it takes over. exchange leaves -1 in `other`, so
// its own Reset closes nothing and only returns it to an empty static object.
Code& Code::operator=(Code&& other) noexcept {
  if (this != &other) {
    Reset();
    kind_ = other.kind_;
    path_ = std::move(other.path_);
    pid_ = other.pid_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    executable_ = std::exchange(other.executable_, -1);
    other.Reset();
  }
  return *this;
}

void Code::Reset() {
  if (pidfd_ >= 0) close(pidfd_);
  if (executable_ >= 0) close(executable_);
  kind_ = Kind::kStatic;
  path_.clear();
  pid_ = 0;
  pidfd_ = -1;
  executable_ = -1;
}

CodeSigning::CodeSigning(std::string registry_path)
    : registry_path_(std::move(registry_path)) {}

OSStatus CodeSigning::CopySelf(Code* code) const {
  // No pidfd is opened for our own process; StillRunning answers true for kSelf.
  Code self;
  self.kind_ = Code::Kind::kSelf;
  self.pid_ = getpid();
  // `*code` is assigned only on success, so a failed call leaves it as it was.
  if (!OpenExecutable("/proc/self", &self.path_, &self.executable_)) {
    return kErrSecCSNoSuchCode;
  }
  *code = std::move(self);
  return kErrSecSuccess;
}

OSStatus CodeSigning::CopyGuestWithPid(pid_t pid, Code* code) const {
  if (pid <= 0) return kErrSecCSNoSuchCode;
  Code guest;
  guest.kind_ = Code::Kind::kProcess;
  guest.pid_ = pid;
  // Pin the process first: if it is still running once its executable has
  // been read, what was read was this process's, not a successor's under a
  // reused id.
  guest.pidfd_ = pidfd_open(pid, 0);
  if (guest.pidfd_ < 0 || !OpenExecutable("/proc/" + std::to_string(pid),
                                          &guest.path_, &guest.executable_)) {
    return kErrSecCSNoSuchCode;
  }
  if (!StillRunning(guest)) return kErrSecCSNoSuchCode;
  *code = std::move(guest);
  return kErrSecSuccess;
}

OSStatus CodeSigning::CreateWithPath(const std::string& path,
                                     Code* code) const {
  // The stored path is the one later looked up in the registry, so a relative path is refused
  // rather than resolved.
  if (path.empty() || path.front() != '/') return kErrSecCSBadObjectFormat;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kErrSecCSStaticCodeNotFound
                                               : kErrSecCSBadObjectFormat;
  }
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    return kErrSecCSBadObjectFormat;
  }
  Code on_disk;
  on_disk.path_ = path;
  *code = std::move(on_disk);
  return kErrSecSuccess;
}

bool CodeSigning::StillRunning(const Code& code) {
  if (code.kind_ != Code::Kind::kProcess) return true;
  // A pidfd becomes readable when its process exits, zombie or not.
  pollfd exited = {code.pidfd_, POLLIN, 0};
  // A zero timeout never waits, and a poll error (-1) also counts as exited.
  return poll(&exited, 1, 0) == 0;
}

OSStatus CodeSigning::CopySigningInformation(
    const Code& code, SecCSFlags flags, SigningInformation* information) const {
  if ((flags & ~kSecCSSigningInformation) != 0) return kErrSecCSInvalidFlags;
  SigningRegistry registry;
  const OSStatus loaded = SigningRegistry::Load(registry_path_, &registry);
  if (loaded != kErrSecSuccess) return loaded;
  if (!StillRunning(code)) return kErrSecCSNoSuchCode;

  SigningInformation result;
  result.main_executable = code.path_;
  // Code with no entry still succeeds, with only main_executable set.
  if (const SigningEntry* entry = registry.Find(code.path_)) {
    result.identifier = entry->identifier;
    if (flags & kSecCSSigningInformation) {
      result.team_identifier = entry->team_identifier;
      if (!entry->leaf_certificate.empty()) {
        result.certificates.push_back(entry->leaf_certificate);
      }
    }
  }
  *information = std::move(result);
  return kErrSecSuccess;
}

OSStatus CodeSigning::CheckValidity(const Code& code, SecCSFlags flags,
                                    const Requirement* requirement) const {
  // Running code accepts only 0, so any bit fails: kSecCSStrictValidate on a process gives
  // kErrSecCSInvalidFlags. Code on disk accepts the bits of kStaticValidityFlags.
  const SecCSFlags allowed =
      code.is_running() ? kSecCSDefaultFlags : kStaticValidityFlags;
  if ((flags & ~allowed) != 0) return kErrSecCSInvalidFlags;
  SigningRegistry registry;
  const OSStatus loaded = SigningRegistry::Load(registry_path_, &registry);
  if (loaded != kErrSecSuccess) return loaded;
  if (!StillRunning(code)) return kErrSecCSNoSuchCode;
  const SigningEntry* entry = registry.Find(code.path_);
  if (entry == nullptr) return kErrSecCSUnsigned;

  Sha256::Digest digest;
  // Running code is hashed through the descriptor opened when the object was made, never by path.
  // Only code on disk is reopened by path, and only it may be a folder that gets sealed.
  if (code.is_running()) {
    if (!DigestOfFile(code.executable_, &digest)) {
      return kErrSecCSSignatureFailed;
    }
  } else {
    const OSStatus hashed = CodeDigestOfPath(
        code.path_, (flags & kSecCSStrictValidate) != 0, &digest);
    if (hashed != kErrSecSuccess) return hashed;
  }
  if (digest != entry->digest) return kErrSecCSSignatureFailed;
  if (requirement != nullptr && !requirement->IsSatisfiedBy(*entry)) {
    return kErrSecCSReqFailed;
  }
  // Catches a process that exited while it was being hashed.
  return StillRunning(code) ? kErrSecSuccess : kErrSecCSNoSuchCode;
}

}  // namespace platform
