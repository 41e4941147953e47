/*
 * Draws a random UUID from libuuid and prints its 36 characters plus NUL.
 */
#include "platform/foundation/UUID.h"

#include <uuid/uuid.h>

namespace platform {

std::string newUUIDString() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  char text[37];
  uuid_unparse_upper(bytes, text);
  return text;
}

}  // namespace platform
