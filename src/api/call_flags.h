// The flags of the extended exports as the choices of the internal flows.
#ifndef ADDLINE_API_CALL_FLAGS_H_
#define ADDLINE_API_CALL_FLAGS_H_

#include "api/edit.h"

namespace addline {

// Every ADDLINE_* flag that the extended exports know.
inline constexpr unsigned kKnownCallFlags = 0x7Fu;

// The choices that `flags` make, on top of the defaults of EditOptions;
// false when `flags` holds a bit that no flag names.
[[nodiscard]] bool EditOptionsFromFlags(unsigned flags, EditOptions* options);

// The choices of an export called with `flags`: those of
// EditOptionsFromFlags, and, where ADDLINE_EOL_AUTO does not take the line
// breaks from the text, a text of LF lines read as one (lfTextAsLf), so
// that every export, the one without flags included, reads such a file by
// its lines. False as EditOptionsFromFlags.
[[nodiscard]] bool ExportOptionsFromFlags(unsigned flags, EditOptions* options);

}  // namespace addline

#endif  // ADDLINE_API_CALL_FLAGS_H_
