// The library's result code for what the engine's plan of an edit found:
// the one place where the engine's outcomes meet the ADDLINE_* codes.
#ifndef ADDLINE_API_EDIT_OUTCOME_H_
#define ADDLINE_API_EDIT_OUTCOME_H_

#include "addline.h"
#include "locate/placement.h"
#include "result_codes.h"

namespace addline {

constexpr int ResultCodeOf(EditOutcome outcome) {
  switch (outcome) {
    case EditOutcome::kEdit:
      return ADDLINE_OK;
    case EditOutcome::kNoSectionBegin:
      return ADDLINE_NO_SECTION_BEGIN;
    case EditOutcome::kNoSectionEnd:
      return ADDLINE_NO_SECTION_END;
    case EditOutcome::kLineNotFound:
      return kLineNotFound;
  }
  return ADDLINE_OK;
}

}  // namespace addline

#endif  // ADDLINE_API_EDIT_OUTCOME_H_
