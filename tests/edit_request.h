// Requests of the shared edit step for the tests: a removal or an insertion
// with the strings of the export's arguments.
#ifndef ADDLINE_TESTS_EDIT_REQUEST_H_
#define ADDLINE_TESTS_EDIT_REQUEST_H_

#include <string_view>

#include "api/edit.h"

namespace addline::test {

// The strings all have one type, so a swapped pair still compiles. The marker comes before the
// anchor here, while PlanInsertion takes the anchor first.
inline EditRequest RequestOf(EditKind kind, std::string_view confFile,
                             std::string_view line,
                             std::string_view sectionBegin,
                             std::string_view sectionEnd,
                             std::string_view commentMarker,
                             std::string_view anchor = {},
                             bool insertAfter = false) {
  // Members not assigned below keep what EditRequest itself gives them.
  EditRequest request;
  request.kind = kind;
  request.confFile = confFile;
  request.line = line;
  request.sectionBegin = sectionBegin;
  request.sectionEnd = sectionEnd;
  request.commentMarker = commentMarker;
  request.anchor = anchor;
  request.insertAfter = insertAfter;
  return request;
}

// Takes its strings in the order of RequestOf, whose defaults leave the anchor empty and
// insertAfter false, as a removal has no place to choose for a new line.
inline EditRequest Removal(std::string_view confFile, std::string_view line,
                           std::string_view sectionBegin,
                           std::string_view sectionEnd,
                           std::string_view commentMarker) {
  return RequestOf(EditKind::kRemove, confFile, line, sectionBegin, sectionEnd,
                   commentMarker);
}

}  // namespace addline::test

#endif  // ADDLINE_TESTS_EDIT_REQUEST_H_
