// The exports of the byte-string interface, on every platform, and what
// every export shares.
#include <cstring>

#include "addline.h"
#include "api/call_flags.h"
#include "api/export_call.h"
#include "api/insertion.h"

namespace addline {
namespace {

const CodePage kAnsiCodePage = Env::Default()->AnsiCodePage();

// The last error of a failure for which the flow saw no system error: one
// that it found itself.
SysError ErrorOfResult(int result) {
  switch (result) {
    case ADDLINE_BAD_ARGUMENT:
      return Env::ErrorCode(ErrorKind::kBadArgument);
    case ADDLINE_NO_SECTION_BEGIN:
    case ADDLINE_NO_SECTION_END:
      return Env::ErrorCode(ErrorKind::kNotFound);
    default:
      return Env::ErrorCode(ErrorKind::kIo);
  }
}

}  // namespace

const CodePage& LoadedAnsiCodePage() { return kAnsiCodePage; }

int RunExportedInsert(const InsertRequest& request, const EditOptions& options,
                      const CodePage& cp) {
  // The line is one line: a CR or LF in it would end it early and start
  // another line, which no later search for the line finds again. No lead
  // byte of an ANSI code page is followed by either byte.
  if (request.line != nullptr &&
      std::strpbrk(request.line, "\r\n") != nullptr) {
    return RefuseArguments();
  }
  Env& env = *Env::Default();
  EditReport report;
  SysError error = 0;
  int result;
  try {
    result = InsertLine(env, cp, request, options, &report, &error);
  } catch (...) {
    // Nothing may unwind into the host. The only exception the code can
    // raise is exhausted memory, which leaves the file as it was.
    error = env.ErrorCode(ErrorKind::kOutOfMemory);
    result = ADDLINE_WRITE_FAILED;
  }
  if (result != ADDLINE_OK && error == 0) error = ErrorOfResult(result);
  env.SetLastError(error);
  return result;
}

int RefuseArguments() {
  Env::Default()->SetLastError(Env::ErrorCode(ErrorKind::kBadArgument));
  return ADDLINE_BAD_ARGUMENT;
}

bool ExtendedOptions(unsigned char insertAfter, unsigned flags,
                     EditOptions* options) {
  return insertAfter <= 1 && ExportOptionsFromFlags(flags, options);
}

}  // namespace addline

extern "C" ADDLINE_API int ADDLINE_CALL
AddLineToConfFile(const char* confFile, const char* line, const char* logKey,
                  const char* sectionBegin, const char* sectionEnd,
                  const char* anchor, unsigned char insertAfter,
                  const char* commentMarker, const char* logValue) {
  addline::EditOptions options;
  // No flags: nothing to refuse.
  static_cast<void>(addline::ExportOptionsFromFlags(0, &options));
  const addline::InsertRequest request{
      confFile,         line,          logKey,
      sectionBegin,     sectionEnd,    anchor,
      insertAfter != 0, commentMarker, logValue};
  return addline::RunExportedInsert(request, options,
                                    addline::LoadedAnsiCodePage());
}

extern "C" ADDLINE_API int ADDLINE_CALL AddLineToConfFileExA(
    const char* confFile, const char* line, const char* logKey,
    const char* sectionBegin, const char* sectionEnd, const char* anchor,
    unsigned char insertAfter, const char* commentMarker, const char* logValue,
    unsigned int flags) {
  addline::EditOptions options;
  if (!addline::ExtendedOptions(insertAfter, flags, &options)) {
    return addline::RefuseArguments();
  }
  const addline::InsertRequest request{
      confFile,         line,          logKey,
      sectionBegin,     sectionEnd,    anchor,
      insertAfter != 0, commentMarker, logValue};
  return addline::RunExportedInsert(request, options,
                                    addline::LoadedAnsiCodePage());
}
