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
  // The code page of confFile, logKey and logValue; 0: that of the text.
  int namesCodePage = 0;
  // The caller's strings came as UTF-16 (the wide exports, the tool on
  // Windows): the change-log record keeps them in UTF-8 whatever the ANSI
  // code page is, now or when the record is undone.
  bool wideCaller = false;
  // The caller is the tool, whose undo reads a record without flags with the
  // tool's defaults: line breaks taken from the text. A record then needs
  // the tagged form only for choices beyond those.
  bool toolCaller = false;
};

// The edit that InsertLine makes of the whole file text `fileText`, with the
// choices of `options`: the file's encoding decided from its mark, the
// request's strings written in it, and the placement's result; nothing is
// inserted when `options.once` finds a live copy of the line in its
// section already (*edit is then the empty edit). Returns ADDLINE_OK with
// the edit in *edit, ADDLINE_NO_SECTION_BEGIN or ADDLINE_NO_SECTION_END; a
// string that has no exact equivalent in the file's encoding gives
// ADDLINE_BAD_ARGUMENT with *error the "no translation" error. *report gets
// the encoding and, then, which string it was.
[[nodiscard]] int PlanLineInsertion(Env& env, std::string_view fileText,
                                    const InsertRequest& request,
                                    const CodePage& cp,
                                    const EditOptions& options, Edit* edit,
                                    EditReport* report, SysError* error);

// Runs one insertion and returns its ADDLINE_* result. *error is the failing
// operation's system error, 0 when there is none.
[[nodiscard]] int InsertLine(Env& env, const CodePage& cp,
                             const InsertRequest& request, SysError* error);

// The same with the choices of `options`; *report tells whether and where
// the file was changed.
[[nodiscard]] int InsertLine(Env& env, const CodePage& cp,
                             const InsertRequest& request,
                             const EditOptions& options, EditReport* report,
                             SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_INSERTION_H_
