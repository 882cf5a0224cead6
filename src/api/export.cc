// The library's only export.
#include <exception>

#include "addline.h"
#include "api/insertion.h"

namespace {

// The code page is the system's when the library is loaded; it does not
// follow later changes of the locale.
const addline::CodePage kAnsiCodePage = addline::Env::Default()->AnsiCodePage();

}  // namespace

extern "C" ADDLINE_API int ADDLINE_CALL
AddLineToConfFile(const char* confFile, const char* line, const char* logKey,
                  const char* sectionBegin, const char* sectionEnd,
                  const char* anchor, unsigned char insertAfter,
                  const char* commentMarker, const char* logValue) {
  addline::Env& env = *addline::Env::Default();
  const addline::InsertRequest request{
      confFile,         line,          logKey,
      sectionBegin,     sectionEnd,    anchor,
      insertAfter != 0, commentMarker, logValue};
  addline::SysError error = 0;
  int result;
  try {
    result = addline::InsertLine(env, kAnsiCodePage, request, &error);
  } catch (...) {
    // Nothing may unwind into the host. The only exception the code can
    // raise is exhausted memory, which leaves the file as it was.
    error = env.ErrorCode(addline::ErrorKind::kOutOfMemory);
    result = ADDLINE_WRITE_FAILED;
  }
  env.SetLastError(error);
  return result;
}
