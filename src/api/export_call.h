// What every export shares: one insertion run to its result code, with the
// thread's last error left as the header promises for that code.
#ifndef ADDLINE_API_EXPORT_CALL_H_
#define ADDLINE_API_EXPORT_CALL_H_

#include "api/edit.h"
#include "api/insertion.h"
#include "base/code_page.h"

namespace addline {

// The system's ANSI code page when the library was loaded; it does not
// follow later changes of the locale.
const CodePage& LoadedAnsiCodePage();

// Runs the insertion of `request` with `options` and returns its ADDLINE_*
// result; leaves the failing operation's error, or the one that the header
// lists for the result, as the thread's last error. Nothing unwinds out.
[[nodiscard]] int RunExportedInsert(const InsertRequest& request,
                                    const EditOptions& options,
                                    const CodePage& cp);

// For an argument that the export refuses before anything is looked at:
// leaves the "invalid parameter" error and returns ADDLINE_BAD_ARGUMENT.
[[nodiscard]] int RefuseArguments();

// The choices of the extended exports' insertAfter and flags; false when
// insertAfter is neither 0 nor 1 or flags holds a bit that no flag names.
[[nodiscard]] bool ExtendedOptions(unsigned char insertAfter, unsigned flags,
                                   EditOptions* options);

}  // namespace addline

#endif  // ADDLINE_API_EXPORT_CALL_H_
