// The reason for the last failure of the library, in words.
#ifndef ADDLINE_TOOLS_LAST_ERROR_H_
#define ADDLINE_TOOLS_LAST_ERROR_H_

#include <string>

namespace addline_tool {

// Describes the thread's last system error, as the library leaves it after a
// failed call; empty when there is none.
std::string DescribeLastError();

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_LAST_ERROR_H_
