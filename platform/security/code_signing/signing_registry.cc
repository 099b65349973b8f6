/*
 * Reads and writes the tab-separated signing manifest. Load opens the file without following a
 * final symbolic link and checks, on the open descriptor, that it is a regular file owned by root
 * or the effective user, not writable by group or others, and at most 16 MiB. It then reads the
 * file whole and hands the text to Parse. Parse skips blank and "#" lines, builds each
 * SigningEntry through ParseEntry, and refuses the whole text on any bad line or repeated path.
 * FormatEntry writes the line Parse reads back, and Find scans the entries for an exact path.
 */
#include "platform/security/code_signing/signing_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/security/code_signing/code_signing_status.h"

namespace platform {
namespace {

// A registry this large is not a manifest of installed code.
constexpr off_t kMaxManifestSize = 16 << 20;

// "-" marks an absent team or certificate both when parsing and when formatting, so a team
// identifier that is literally "-" reads back as empty.
constexpr std::string_view kNone = "-";

// Bytes below 0x20 and DEL are refused. So no field can hold a tab, newline or carriage return; a
// "\r\n" line ending fails on its last field.
bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Splits `line` at tabs into exactly `count` fields.
bool SplitFields(std::string_view line, size_t count,
                 std::vector<std::string_view>* fields) {
  fields->clear();
  // Takes count - 1 fields, each ended by a tab, then requires that the rest holds no tab. With
  // count 5, exactly four tabs pass; "a\tb" fails when the third field's tab is missing.
  while (fields->size() + 1 < count) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    fields->push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  if (line.find('\t') != std::string_view::npos) return false;
  fields->push_back(line);
  return true;
}

bool ParseEntry(std::string_view line, SigningEntry* entry) {
  std::vector<std::string_view> fields;
  if (!SplitFields(line, 5, &fields)) return false;
  for (std::string_view field : fields) {
    if (field.empty() || HasControlCharacter(field)) return false;
  }
  if (!IsNormalisedAbsolutePath(fields[0])) return false;
  entry->path = std::string(fields[0]);
  entry->identifier = std::string(fields[1]);
  entry->team_identifier =
      fields[2] == kNone ? std::string() : std::string(fields[2]);

  std::string digest;
  // The length test comes first, so a decoded digest is always exactly 32 bytes and the copy below
  // fills `entry->digest` exactly.
  if (fields[3].size() != 2 * Sha256::kDigestSize ||
      !HexDecode(fields[3], &digest)) {
    return false;
  }
  std::copy(digest.begin(), digest.end(), entry->digest.begin());

  // A "-" leaves the certificate empty. Otherwise any non-empty, even-length hex string is
  // accepted, with no further length limit.
  entry->leaf_certificate.clear();
  if (fields[4] != kNone && !HexDecode(fields[4], &entry->leaf_certificate)) {
    return false;
  }
  return true;
}

bool ReadAll(int fd, off_t size, std::string* text) {
  // The buffer is sized from fstat. If the file shrinks meanwhile, read returns 0 early and the
  // load fails; bytes added beyond that size are not read.
  text->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t n = read(fd, text->data() + done, text->size() - done);
    // An interrupted read is retried. End of file before the buffer is full, or any other error,
    // fails the load.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsNormalisedAbsolutePath(std::string_view path) {
  // At least two characters are required, so "/" alone is refused, and a trailing "/" is refused
  // up front.
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') {
    return false;
  }
  size_t start = 1;
  // Since the path cannot end in "/", the last component ends at size(), and start becomes size()
  // + 1, ending the loop. For "/a//b", the component between the two slashes is empty, so the path
  // is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

OSStatus SigningRegistry::Load(const std::string& path,
                               SigningRegistry* registry) {
  // O_NOFOLLOW makes a symbolic link in the final component fail to open. A missing file fails
  // here too, and both are reported as not verifiable.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return kErrSecCSSignatureNotVerifiable;
  struct stat status;
  std::string text;
  // All checks use the opened descriptor, so they describe the file that is then read. The size
  // cap also bounds the allocation in ReadAll.
  const bool trusted = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       (status.st_uid == 0 || status.st_uid == geteuid()) &&
                       (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                       status.st_size <= kMaxManifestSize;
  // The file is read only when it passed the checks, and the descriptor is closed on every path
  // after a successful open.
  const bool read_ok = trusted && ReadAll(fd, status.st_size, &text);
  close(fd);
  if (!read_ok || !Parse(text, registry)) {
    return kErrSecCSSignatureNotVerifiable;
  }
  return kErrSecSuccess;
}

bool SigningRegistry::Parse(std::string_view text, SigningRegistry* registry) {
  std::vector<SigningEntry> entries;
  std::set<std::string, std::less<>> paths;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(0, end);
    // The std::min keeps remove_prefix in range when the last line has no trailing newline.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    SigningEntry entry;
    if (!ParseEntry(line, &entry)) return false;
    // A second entry for a path already seen refuses the whole manifest, rather than letting
    // either entry win.
    if (!paths.insert(entry.path).second) return false;
    entries.push_back(std::move(entry));
  }
  // `registry` is replaced only after every line parsed, so a failed Parse or Load leaves its
  // earlier entries as they were.
  registry->entries_ = std::move(entries);
  return true;
}

std::string SigningRegistry::FormatEntry(const SigningEntry& entry) {
  std::string line = entry.path;
  line += '\t';
  line += entry.identifier;
  line += '\t';
  line += entry.team_identifier.empty() ? std::string(kNone)
                                        : entry.team_identifier;
  line += '\t';
  line += HexEncode(entry.digest);
  line += '\t';
  line += entry.leaf_certificate.empty() ? std::string(kNone)
                                         : HexEncode(entry.leaf_certificate);
  line += '\n';
  return line;
}

// A linear, exact string match with no normalisation: "/a/b/" does not find "/a/b".
const SigningEntry* SigningRegistry::Find(std::string_view path) const {
  for (const SigningEntry& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

}  // namespace platform
