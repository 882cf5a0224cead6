#include "api/insertion.h"

#include <new>

#include "addline.h"
#include "locate/search.h"
#include "locate/text.h"
#include "store/change_log.h"
#include "store/conf_file.h"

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
  const SectionBounds bounds =
      FindSection(fileText, sectionBegin, sectionEnd, commentMarker, cp);
  plan.result = SectionResult(bounds);
  if (plan.result != ADDLINE_OK) return plan;
  const size_t start = static_cast<size_t>(bounds.start);
  const std::string_view section =
      fileText.substr(start, static_cast<size_t>(bounds.length));
  plan.offset = start + static_cast<size_t>(FindInsertOffset(
                            section, anchor, commentMarker, insertAfter, cp));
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
  const SysError outOfMemory = env.ErrorCode(ErrorKind::kOutOfMemory);

  // Exhausted memory is the one failure that arrives as an exception; each
  // phase turns it into its own result, so that the code always tells what
  // is on disk.
  std::string path;
  FileText fileText;
  try {
    path = request.confFile;
  } catch (const std::bad_alloc&) {
    *error = outOfMemory;
    return ADDLINE_READ_FAILED;
  }
  if (!ReadConfFile(env, &fileText, path, error)) return ADDLINE_READ_FAILED;

  Insertion plan;
  try {
    plan = PlanInsertion(fileText.view(), request.line,
                         OrEmpty(request.sectionBegin),
                         OrEmpty(request.sectionEnd), OrEmpty(request.anchor),
                         request.insertAfter, request.commentMarker, cp);
  } catch (const std::bad_alloc&) {
    *error = outOfMemory;
    return ADDLINE_WRITE_FAILED;
  }
  if (plan.result != ADDLINE_OK) return plan.result;

  const std::string_view text = fileText.view();
  if (!ReplaceConfFile(env,
                       {text.substr(0, plan.offset), plan.inserted,
                        text.substr(plan.offset)},
                       path, error)) {
    return ADDLINE_WRITE_FAILED;
  }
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
