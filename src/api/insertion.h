// One insertion from the arguments of AddLineToConfFile to its result code,
// on a given platform layer and code page.
#ifndef ADDLINE_API_INSERTION_H_
#define ADDLINE_API_INSERTION_H_

#include <string>
#include <string_view>

#include "locate/code_page.h"
#include "locate/search.h"
#include "platform/env.h"

namespace addline {

struct InsertRequest {
  const char* confFile;
  const char* line;
  const char* logKey;
  const char* sectionBegin;
  const char* sectionEnd;
  const char* anchor;
  bool insertAfter;
  const char* commentMarker;
  const char* logValue;
};

// Where the composed line goes in the file text: the splice offset and the
// text spliced in there.
struct Insertion {
  int result;  // ADDLINE_OK, ADDLINE_NO_SECTION_BEGIN or ADDLINE_NO_SECTION_END
  size_t offset = 0;
  std::string inserted;
};

// ADDLINE_OK, or the result that a missing section marker gives.
int SectionResult(const SectionBounds& bounds);

// Locates the insertion point in `fileText` and composes the inserted text.
Insertion PlanInsertion(std::string_view fileText, std::string_view line,
                        std::string_view sectionBegin,
                        std::string_view sectionEnd, std::string_view anchor,
                        bool insertAfter, std::string_view commentMarker,
                        const CodePage& cp);

// Runs one insertion and returns its ADDLINE_* result. *error is the failing
// operation's system error, 0 when there is none.
int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_INSERTION_H_
