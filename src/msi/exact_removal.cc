/*
 * Plans the edit that takes an inserted line out again, using the insertion and removal planners
 * as oracles instead of parsing the text here. One function asks where the line would go now and
 * tests the copies touching that place by inserting again without them; the other plans a removal
 * and checks that no second one is possible. *edit stays empty unless the result is ADDLINE_OK.
 */
#include "msi/exact_removal.h"

#include <string>

#include "addline.h"
#include "locate/placement.h"
#include "removal/removal.h"
#include "result_codes.h"

namespace addline::msi {

int PlanRemovalOfInsertion(Env& env, std::string_view fileText,
                           const InsertRequest& request, const CodePage& cp,
                           const EditOptions& options, Edit* edit,
                           EditReport* report, SysError* error) {
  *edit = Edit{};
  EditOptions insertion = options;
  // With `once` left on, the copy still in the text could keep the planner from giving any bytes
  // to look for.
  insertion.once = false;
  Edit now;
  if (const int result = PlanLineInsertion(env, fileText, request, cp,
                                           insertion, &now, report, error)) {
    return result;
  }
  const std::string_view bytes = now.inserted;
  const size_t size = bytes.size();
  // Whether the copy of the inserted bytes at `at` is one that the insertion
  // puts there: without it, the insertion plans exactly these bytes there.
  auto insertedAt = [&](size_t at) {
    // The first test keeps the subtraction after it from wrapping below zero.
    if (at > fileText.size() || fileText.size() - at < size ||
        fileText.substr(at, size) != bytes) {
      return false;
    }
    std::string without;
    without.reserve(fileText.size() - size);
    without.append(fileText.substr(0, at)).append(fileText.substr(at + size));
    Edit again;
    EditReport ignored;
    SysError ignoredError = 0;
    return PlanLineInsertion(env, without, request, cp, insertion, &again,
                             &ignored, &ignoredError) == ADDLINE_OK &&
           again.offset == at && again.inserted == bytes;
  };
  size_t at = now.offset;
  if (!insertedAt(at)) {
    // A plan that goes behind an existing copy points at that copy's end. With 5 inserted bytes
    // and the old copy at 20, the plan says 25, so 20 is tried next; the size test keeps the
    // subtraction from wrapping.
    if (now.offset < size || !insertedAt(now.offset - size)) {
      *error = env.ErrorCode(ErrorKind::kNotFound);
      return kLineNotFound;
    }
    at = now.offset - size;
  }
  edit->offset = at;
  edit->removed = size;
  *error = 0;
  return ADDLINE_OK;
}

int PlanRemovalOfSoleCopy(Env& env, std::string_view fileText,
                          const InsertRequest& request, const CodePage& cp,
                          const EditOptions& options, Edit* edit,
                          EditReport* report, SysError* error) {
  *edit = Edit{};
  const RemoveRequest removal{request.confFile, request.line,
                              request.sectionBegin, request.sectionEnd,
                              request.commentMarker};
  Edit last;
  if (const int result = PlanLineRemoval(env, fileText, removal, cp, options,
                                         &last, report, error)) {
    return result;
  }
  Edit another;
  EditReport ignored;
  SysError ignoredError = 0;
  const int again = PlanLineRemoval(env, ApplyEdit(fileText, last), removal, cp,
                                    options, &another, &ignored, &ignoredError);
  // Success here means a second copy, and any other failure leaves the count unproved, so both are
  // refused.
  if (again != kLineNotFound) {
    *error = env.ErrorCode(ErrorKind::kNotFound);
    return kLineNotFound;
  }
  *edit = std::move(last);
  *error = 0;
  return ADDLINE_OK;
}

}  // namespace addline::msi
