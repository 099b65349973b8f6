/*
 * Generates a random UUID with libuuid and returns its upper-case 36-character text.
 */
#include "platform/foundation/uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::string NewUUIDString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return std::string(text, 36);
}

}  // namespace platform
