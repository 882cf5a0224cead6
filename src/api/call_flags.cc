/*
 * Turns the public flag bits into edit options. ExportOptionsFromFlags builds on
 * EditOptionsFromFlags and adds the line-break default.
 */
#include "api/call_flags.h"

#include "addline.h"
#include "api/file_encoding.h"

namespace addline {

// Breaks the build when a public flag and the known mask drift apart.
static_assert((ADDLINE_AT_LINE_START | ADDLINE_IGNORE_CASE |
               ADDLINE_END_OPTIONAL | ADDLINE_ONCE | ADDLINE_EOL_AUTO |
               ADDLINE_LOG_FIRST | ADDLINE_UTF8) == kKnownCallFlags);

bool EditOptionsFromFlags(unsigned flags, EditOptions* options) {
  // Tested before any write, so a refused value such as 0x80 leaves options untouched.
  if ((flags & ~kKnownCallFlags) != 0) return false;
  options->match.atLineStart = (flags & ADDLINE_AT_LINE_START) != 0;
  options->match.ignoreCase = (flags & ADDLINE_IGNORE_CASE) != 0;
  options->match.sectionEndOptional = (flags & ADDLINE_END_OPTIONAL) != 0;
  options->once = (flags & ADDLINE_ONCE) != 0;
  options->eolFromText = (flags & ADDLINE_EOL_AUTO) != 0;
  options->logFirst = (flags & ADDLINE_LOG_FIRST) != 0;
  // Without the flag, the caller's code page stays.
  if ((flags & ADDLINE_UTF8) != 0) options->unmarkedCodePage = kUtf8CodePage;
  return true;
}

bool ExportOptionsFromFlags(unsigned flags, EditOptions* options) {
  if (!EditOptionsFromFlags(flags, options)) return false;
  // Flags 0 sets lfTextAsLf; 0x10 clears it.
  options->lfTextAsLf = !options->eolFromText;
  return true;
}

}  // namespace addline
