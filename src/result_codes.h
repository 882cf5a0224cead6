// Every result code of the library's operations: the export's ADDLINE_*
// codes and those that only removal, undo and the tool report.
#ifndef ADDLINE_RESULT_CODES_H_
#define ADDLINE_RESULT_CODES_H_

#include "addline.h"

namespace addline {

// No whole line of the section equals the line to remove.
inline constexpr int kLineNotFound = 7;
// The change log is not a REG_BINARY value or its bytes cannot be decoded.
inline constexpr int kChangeLogMalformed = 8;
// The check of the new content (--validate) refused it, or could not run;
// the file was not replaced.
inline constexpr int kValidationRefused = 9;

}  // namespace addline

#endif  // ADDLINE_RESULT_CODES_H_
