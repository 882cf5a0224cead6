#include "api/insertion.h"

#include "addline.h"
#include "api/edit.h"
#include "locate/search.h"
#include "locate/text.h"
#include "store/change_log.h"

namespace addline {
namespace {

bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string_view OrEmpty(const char* s) {
  return s == nullptr ? std::string_view() : std::string_view(s);
}

bool EndsWithLineBreak(std::string_view text) {
  return text.size() >= kLineBreak.size() &&
         text.substr(text.size() - kLineBreak.size()) == kLineBreak;
}

}  // namespace

int SectionResult(const SectionBounds& bounds) {
  if (bounds.start < 0) return ADDLINE_NO_SECTION_BEGIN;
  if (bounds.length < 0) return ADDLINE_NO_SECTION_END;
  return ADDLINE_OK;
}

Insertion PlanInsertion(std::string_view fileText, std::string_view line,
                        std::string_view sectionBegin,
                        std::string_view sectionEnd, std::string_view anchor,
                        bool insertAfter, std::string_view commentMarker,
                        const CodePage& cp) {
  Insertion plan;
  const SectionBounds bounds = FindSection(fileText, sectionBegin, sectionEnd,
                                           commentMarker, cp, MatchOptions());
  plan.result = SectionResult(bounds);
  if (plan.result != ADDLINE_OK) return plan;
  const size_t start = static_cast<size_t>(bounds.start);
  const std::string_view section =
      fileText.substr(start, static_cast<size_t>(bounds.length));
  plan.offset = start + static_cast<size_t>(
                            FindInsertOffset(section, anchor, commentMarker,
                                             insertAfter, cp, MatchOptions()));
  // The line break goes on the side that keeps the neighbouring lines whole:
  // in front of the line when it lands at the end of a line, behind it when
  // it lands at the start of one. An empty file or section gets the line
  // with its own line break, except at the end of a file whose last line has
  // no line break, which the new line must not be glued to.
  bool breakFirst = insertAfter;
  if (fileText.empty() || section.empty()) {
    breakFirst = !fileText.empty() && plan.offset == fileText.size() &&
                 !EndsWithLineBreak(fileText);
  }
  plan.inserted.reserve(line.size() + kLineBreak.size());
  if (breakFirst) plan.inserted.append(kLineBreak);
  plan.inserted.append(line);
  if (!breakFirst) plan.inserted.append(kLineBreak);
  return plan;
}

int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               SysError* error) {
  *error = 0;
  if (request.confFile == nullptr || request.line == nullptr ||
      request.logKey == nullptr || request.logValue == nullptr ||
      request.commentMarker == nullptr || IsEmpty(request.confFile) ||
      IsEmpty(request.line)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  const bool logging = !IsEmpty(request.logKey) && !IsEmpty(request.logValue);
  const int result = EditConfFile(
      env, request.confFile,
      [&](std::string_view fileText) {
        Insertion plan =
            PlanInsertion(fileText, request.line, OrEmpty(request.sectionBegin),
                          OrEmpty(request.sectionEnd), OrEmpty(request.anchor),
                          request.insertAfter, request.commentMarker, cp);
        return Edit{plan.result, plan.offset, 0, std::move(plan.inserted)};
      },
      error);
  if (result != ADDLINE_OK) return result;
  if (logging) {
    const ChangeLogRecord record{
        request.confFile, request.line, OrEmpty(request.sectionBegin),
        OrEmpty(request.sectionEnd), request.commentMarker};
    if (!AppendChangeLog(env, record, request.logKey, request.logValue,
                         error)) {
      return ADDLINE_LOG_FAILED;
    }
  }
  return ADDLINE_OK;
}

}  // namespace addline
