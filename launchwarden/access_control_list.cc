/*
 * Fetches a path's access list from its extended attribute and decodes the kernel's little-endian
 * layout: a four-byte version, then eight-byte entries of tag, permissions and id. Reading only
 * fetches bytes, parsing checks and decodes them, and AllowsChangeByOthers judges one decoded
 * entry. Failures come back as error numbers, not exceptions.
 */
#include "launchwarden/access_control_list.h"

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace launchwarden {
namespace {

constexpr char kAccessAttribute[] = "system.posix_acl_access";
// Five entries take 4 + 5 * 8 = 44 bytes.
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;

// Each byte is widened through uint8_t first so one of 0x80 or more does not sign-extend into the
// high bits.
uint16_t Little16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) |
                               static_cast<uint8_t>(p[1]) << 8);
}

uint32_t Little32(const char* p) {
  return uint32_t{Little16(p)} | uint32_t{Little16(p + 2)} << 16;
}

bool IsKnownTag(uint16_t tag) {
  switch (tag) {
    case ACL_USER_OBJ:
    case ACL_USER:
    case ACL_GROUP_OBJ:
    case ACL_GROUP:
    case ACL_MASK:
    case ACL_OTHER:
      return true;
    default:
      return false;
  }
}

}  // namespace

int ReadAccessControlList(const char* path, bool* present, std::string* value) {
  *present = false;
  for (;;) {
    // With a null buffer the call answers only the size needed.
    const ssize_t size = lgetxattr(path, kAccessAttribute, nullptr, 0);
    if (size < 0) {
      // No list, or a filesystem that keeps none: nothing grants beyond the
      // mode bits.
      if (errno == ENODATA || errno == ENOTSUP) return 0;
      return errno;
    }
    value->resize(static_cast<size_t>(size));
    const ssize_t read =
        lgetxattr(path, kAccessAttribute, value->data(), value->size());
    // ERANGE here means the list grew past the buffer since the size was asked, so the loop asks
    // again.
    if (read < 0 && errno == ERANGE) continue;  // grew in between
    if (read < 0) {
      // The list was removed between the two calls: treated as none.
      if (errno == ENODATA) return 0;
      return errno;
    }
    // The list may also have shrunk; only the bytes read are kept.
    value->resize(static_cast<size_t>(read));
    *present = true;
    return 0;
  }
}

int ParseAccessControlList(std::string_view value,
                           std::vector<AclEntry>* entries) {
  entries->clear();
  // A 44-byte value passes (40 is a multiple of 8); 43 bytes fails.
  if (value.size() < kHeaderSize ||
      (value.size() - kHeaderSize) % kEntrySize != 0 ||
      Little32(value.data()) != POSIX_ACL_XATTR_VERSION) {
    return EINVAL;
  }
  for (size_t at = kHeaderSize; at < value.size(); at += kEntrySize) {
    const char* raw = value.data() + at;
    const AclEntry entry = {Little16(raw), Little16(raw + 2),
                            Little32(raw + 4)};
    // An unknown tag stops the parse; entries keeps those decoded before it.
    if (!IsKnownTag(entry.tag)) return ENOTSUP;
    entries->push_back(entry);
  }
  return 0;
}

bool AllowsChangeByOthers(const AclEntry& entry, uid_t root) {
  if (entry.tag != ACL_USER && entry.tag != ACL_GROUP) return false;
  // Only a user entry can stand for root: a group entry whose id equals root's is still judged by
  // its write bit.
  if (entry.tag == ACL_USER && entry.qualifier == root) return false;
  return (entry.permissions & ACL_WRITE) != 0;
}

}  // namespace launchwarden
