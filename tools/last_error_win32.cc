/*
 * Puts the calling thread's last Windows error into words: fixed phrases for a few codes, else the
 * system's own text with its ending trimmed, else the bare number.
 */
#include <windows.h>

#include "last_error.h"

namespace addline_tool {

std::string DescribeLastError() {
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_SUCCESS:
      return std::string();
    case ERROR_SHARING_VIOLATION:
      return "the file is in use by another program";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_FILE_EXISTS:
      return "a file that is not ours is in the way";
    default:
      break;
  }
  char* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
  // through the cast pointer, so LocalFree has to release it below.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message.assign(text, length);
    // System messages end with a line break and often a full stop.
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' ||
            message.back() == '.' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  // Covers a code without a system text as well as a text that the trimming emptied.
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

}  // namespace addline_tool
