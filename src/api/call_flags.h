// The flags of the extended exports as the choices of the internal flows.
#ifndef ADDLINE_API_CALL_FLAGS_H_
#define ADDLINE_API_CALL_FLAGS_H_

#include "api/edit.h"

namespace addline {

// Every ADDLINE_* flag that the extended exports know.
inline constexpr unsigned kKnownCallFlags = 0x3Fu;

// The choices that `flags` make, on top of the defaults of EditOptions;
// false when `flags` holds a bit that no flag names.
[[nodiscard]] bool EditOptionsFromFlags(unsigned flags, EditOptions* options);

}  // namespace addline

#endif  // ADDLINE_API_CALL_FLAGS_H_
