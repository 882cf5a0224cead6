// What every planner of the shared edit step (api/edit.h) starts from: the
// file's encoding with the request's strings written in it, the placement's
// choices, and the section that the request names.
#ifndef ADDLINE_API_EDIT_PLAN_H_
#define ADDLINE_API_EDIT_PLAN_H_

#include <string_view>

#include "api/edit.h"
#include "api/file_encoding.h"
#include "locate/placement.h"
#include "platform/env.h"

namespace addline {

// The predicate that -E's pattern is on a line's live part in the code page
// `textCodePage`: the bytes turned into UTF-8 first where they are not (a
// line that is no text there holds no match; bytes of a caller that names
// no code page, 0, are taken as they are).
LinePredicate PatternPredicate(Env& env, const AnchorPattern& pattern,
                               int textCodePage);

class PlanningText {
 public:
  PlanningText(Env& env, std::string_view fileText, const CodePage& cp,
               const EditOptions& options);
  PlanningText(const PlanningText&) = delete;
  PlanningText& operator=(const PlanningText&) = delete;

  // Writes the request's strings in the file's encoding; false, with the
  // report's untranslatable string and *error set, at the first that has no
  // exact form there.
  [[nodiscard]] bool Start(const EditRequest& request, EditReport* report,
                           SysError* error);

  EncodedEdit& encoded() { return encoded_; }
  const EncodedEdit& encoded() const { return encoded_; }
  const EncodedRequest& strings() const { return strings_; }
  const PlacementChoices& choices() const { return choices_; }
  // The text behind the mark, its code page and its line breaks.
  std::string_view text() const { return encoded_.body(); }
  const CodePage& cp() const { return encoded_.codePage(); }
  Eol eol() const { return strings_.match.eol; }

  // The section of text() that the request names.
  LocatedSection Section() const;

  // Start and Section in one: ADDLINE_OK with the section in *section,
  // ADDLINE_BAD_ARGUMENT as from Start, or the result that a missing
  // section marker gives.
  [[nodiscard]] int Begin(const EditRequest& request, EditReport* report,
                          SysError* error, LocatedSection* section);

 private:
  Env& env_;
  const EditOptions& options_;
  EncodedEdit encoded_;
  EncodedRequest strings_;
  LinePredicate predicate_;
  PlacementChoices choices_;
};

}  // namespace addline

#endif  // ADDLINE_API_EDIT_PLAN_H_
