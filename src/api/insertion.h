// One insertion from the arguments of AddLineToConfFile to its result code,
// on a given platform layer and code page.
#ifndef ADDLINE_API_INSERTION_H_
#define ADDLINE_API_INSERTION_H_

#include <string_view>

#include "api/edit.h"
#include "base/code_page.h"
#include "locate/placement.h"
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

// The edit that InsertLine makes of the file's text `text`, with the
// choices of `options`: its result is that of the placement, and nothing is
// inserted when `options.once` finds a live copy of the line in its
// section already.
Edit PlanLineInsertion(std::string_view text, const InsertRequest& request,
                       const CodePage& cp, const EditOptions& options);

// Runs one insertion and returns its ADDLINE_* result. *error is the failing
// operation's system error, 0 when there is none.
int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               SysError* error);

// The same with the choices of `options`; *report tells whether and where
// the file was changed.
int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               const EditOptions& options, EditReport* report, SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_INSERTION_H_
