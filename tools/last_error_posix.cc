/*
 * Puts the errno that a failed call left behind into words: fixed phrases for a few codes,
 * strerror's text for the others.
 */
#include <cerrno>
#include <cstring>

#include "last_error.h"

namespace addline_tool {

std::string DescribeLastError() {
  // Copied first, since later calls may overwrite errno.
  const int error = errno;
  switch (error) {
    case 0:
      return std::string();
    case EBUSY:
      return "the file is in use by another program";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "a file that is not ours is in the way";
    default:
      return std::strerror(error);
  }
}

}  // namespace addline_tool
