#include "api/removal.h"

#include <string>

#include "addline.h"
#include "api/edit.h"
#include "api/insertion.h"
#include "locate/search.h"
#include "locate/text.h"

namespace addline {
namespace {

// True when a line starts at `offset`: the start of the text, or just behind
// a line break.
bool IsLineStart(std::string_view text, size_t offset) {
  return offset == 0 || (offset >= kLineBreak.size() &&
                         text.substr(offset - kLineBreak.size(),
                                     kLineBreak.size()) == kLineBreak);
}

// True when a line ends at `offset`: a line break or the end of the text.
bool IsLineEnd(std::string_view text, size_t offset) {
  return offset == text.size() ||
         text.substr(offset, kLineBreak.size()) == kLineBreak;
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

Removal PlanRemoval(std::string_view fileText, std::string_view line,
                    std::string_view sectionBegin, std::string_view sectionEnd,
                    std::string_view commentMarker, const CodePage& cp) {
  Removal plan;
  const SectionBounds bounds = FindSection(fileText, sectionBegin, sectionEnd,
                                           commentMarker, cp, MatchOptions());
  plan.result = SectionResult(bounds);
  if (plan.result != ADDLINE_OK) return plan;
  plan.result = kLineNotFound;
  const size_t first = static_cast<size_t>(bounds.start);
  const size_t stop = first + static_cast<size_t>(bounds.length);
  if (line.empty() || line.size() > stop - first) return plan;
  // The newest copy is looked for from the end of the section: a second
  // insertion of the same line at the same place goes behind the first one
  // or is identical to it, so taking the last copy undoes the newest.
  const std::string_view head = fileText.substr(0, stop);
  size_t from = stop - line.size();
  for (;;) {
    const size_t hit = head.rfind(line, from);
    if (hit == std::string_view::npos || hit < first) return plan;
    const size_t end = hit + line.size();
    if (IsLineStart(fileText, hit) && IsLineEnd(fileText, end)) {
      // The insertion added either line + CR LF or CR LF + line; where the
      // line is followed by a line break, cutting that one gives the same
      // bytes as cutting the one in front.
      if (end < fileText.size()) {
        plan.offset = hit;
        plan.length = line.size() + kLineBreak.size();
      } else if (hit > 0) {
        plan.offset = hit - kLineBreak.size();
        plan.length = line.size() + kLineBreak.size();
      } else {
        plan.offset = 0;
        plan.length = line.size();
      }
      plan.result = ADDLINE_OK;
      return plan;
    }
    if (hit == first) return plan;
    from = hit - 1;
  }
}

int RemoveLine(Env& env, const CodePage& cp, const RemoveRequest& request,
               SysError* error) {
  *error = 0;
  // A field with a NUL byte cannot have come from an insertion, whose
  // arguments are NUL-terminated strings; as a path it would name another
  // file.
  if (request.confFile.empty() || request.line.empty() ||
      HasNul(request.confFile) || HasNul(request.line) ||
      HasNul(request.sectionBegin) || HasNul(request.sectionEnd) ||
      HasNul(request.commentMarker)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  return EditConfFile(
      env, request.confFile,
      [&](std::string_view fileText) {
        const Removal plan =
            PlanRemoval(fileText, request.line, request.sectionBegin,
                        request.sectionEnd, request.commentMarker, cp);
        return Edit{plan.result, plan.offset, plan.length, std::string()};
      },
      error);
}

}  // namespace addline
