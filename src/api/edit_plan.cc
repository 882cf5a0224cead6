/*
 * Prepares a loaded text for planning: the request's strings are put in the file's encoding, the
 * placement choices are filled in, and the section is located with both. Start must succeed before
 * Section, which reads the strings and choices that Start leaves in the object. Begin keeps that
 * order and turns the outcome into a result code.
 */
#include "api/edit_plan.h"

#include <string>

#include "addline.h"
#include "api/edit_outcome.h"

namespace addline {

// The returned predicate holds `pattern`, and `env` where it converts, by reference, so both must
// outlive it.
LinePredicate PatternPredicate(Env& env, const AnchorPattern& pattern,
                               int textCodePage) {
  if (textCodePage == kUtf8CodePage || textCodePage == 0) {
    return [&pattern](std::string_view live) { return pattern.Matches(live); };
  }
  return [&env, &pattern, textCodePage](std::string_view live) {
    std::string utf8;
    return env.ConvertText(live, textCodePage, kUtf8CodePage, &utf8) == 0 &&
           pattern.Matches(utf8);
  };
}

PlanningText::PlanningText(Env& env, std::string_view fileText,
                           const CodePage& cp, const EditOptions& options)
    : env_(env), options_(options), encoded_(env, fileText, cp, options) {}

bool PlanningText::Start(const EditRequest& request, EditReport* report,
                         SysError* error) {
  *error = 0;
  const bool fits = encoded_.EncodeRequest(request, options_, &strings_);
  // Reported before `fits` is tested, so that a refused request fills the report too.
  encoded_.Report(report);
  report->eol = strings_.match.eol;
  if (!fits) {
    *error = encoded_.error();
    return false;
  }
  choices_.iniSection = options_.iniSection;
  choices_.breakAfterLastLine = options_.breakAfterLastLine;
  if (options_.anchorPattern != nullptr) {
    predicate_ = PatternPredicate(env_, *options_.anchorPattern,
                                  encoded_.codePage().number());
    // This points into the object itself: a member-wise copy would keep using the original's
    // predicate.
    choices_.anchorPattern = &predicate_;
  }
  return true;
}

LocatedSection PlanningText::Section() const {
  return LocateSection(text(), strings_.sectionBegin, strings_.sectionEnd,
                       strings_.commentMarker, cp(), strings_.match, choices_);
}

int PlanningText::Begin(const EditRequest& request, EditReport* report,
                        SysError* error, LocatedSection* section) {
  // *section is untouched on this return, but assigned even when a marker is missing.
  if (!Start(request, report, error)) return ADDLINE_BAD_ARGUMENT;
  *section = Section();
  return ResultCodeOf(section->outcome);
}

}  // namespace addline
