/*
 * Words the tool's failures for stderr. A command hands DescribeFileResult a result code, the
 * system error and a FileOperation holding the texts it worked with, and gets back a message that
 * PrintError can print; failures of the change log go through ChangeLogFailure instead. Both paths
 * end in DescribeSysError for the system's reason. File names, keys and argument texts pass
 * through Escape before they enter a message.
 */
#include "messages.h"

#include <cstdio>

#include "addline.h"
#include "api/file_encoding.h"
#include "platform.h"
#include "result_codes.h"
#include "text_format.h"

namespace addline_tool {

void PrintError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n", message.c_str());
}

std::string WithReason(std::string message, addline::SysError error) {
  const std::string reason = DescribeSysError(error);
  // Without a reason the message stays as it is, so that it does not end in a dangling colon.
  if (!reason.empty()) message += ": " + reason;
  return message;
}

std::string ChangeLogName(std::string_view logKey, std::string_view logValue) {
  return "HKEY_LOCAL_MACHINE\\" + Escape(logKey) + " value " + Escape(logValue);
}

namespace {

// Why an argument could not be written in the file's encoding.
std::string DescribeUntranslatable(const FileOperation& operation,
                                   addline::SysError error) {
  // The caller has checked that report and untranslatable are not null. The field holds the
  // argument's name in words, which is both printed and compared below to pick the text to quote.
  const std::string_view what = operation.report->untranslatable;
  std::string argument = "the " + std::string(what);
  // Only the texts that FileOperation carries can be quoted; another argument, such as an anchor,
  // is given by its name alone.
  if (what == "line") argument += " '" + Escape(operation.line) + "'";
  if (what == "section begin") {
    argument += " '" + Escape(operation.sectionBegin) + "'";
  }
  if (what == "section end") {
    argument += " '" + Escape(operation.sectionEnd) + "'";
  }
  const std::string encoding =
      addline::EncodingName(operation.report->encoding);
  const std::string caller =
      addline::EncodingName(addline::Env::Default()->AnsiCodePage().number());
  return WithReason(argument + " cannot be written in " + encoding +
                        ", the encoding of " + Escape(operation.file) +
                        ": it is not text in the locale's codeset (" + caller +
                        ") or has a character that " + encoding +
                        " cannot hold; nothing was written",
                    error);
}

}  // namespace

std::string DescribeFileResult(int result, const FileOperation& operation,
                               addline::SysError error) {
  const std::string file = Escape(operation.file);
  switch (result) {
    case ADDLINE_OK:
      return std::string();
    case ADDLINE_BAD_ARGUMENT:
      // One result code stands for two causes: the report tells an argument that could not be
      // converted from an empty operand.
      if (operation.report != nullptr &&
          operation.report->untranslatable != nullptr) {
        return DescribeUntranslatable(operation, error);
      }
      return "FILE and LINE must not be empty";
    case ADDLINE_READ_FAILED:
      // A file changed during the call shares the code of a failed read and is told apart by the
      // system error alone, so the error has to be passed on unaltered.
      if (error == addline::Env::ErrorCode(addline::ErrorKind::kChanged)) {
        return file +
               " was not replaced: another program changed it during the "
               "call, and it keeps that program's content";
      }
      return WithReason("cannot read " + file, error);
    case ADDLINE_WRITE_FAILED:
      return WithReason(
          "cannot replace " + file + " (it keeps its old content)", error);
    case ADDLINE_NO_SECTION_BEGIN:
      return "section begin '" + Escape(operation.sectionBegin) +
             "' not found in " + file;
    case ADDLINE_NO_SECTION_END:
      return "section end '" + Escape(operation.sectionEnd) +
             "' not found after the section begin in " + file;
    case addline::kLineNotFound:
      return "line '" + Escape(operation.line) +
             "' not found as a whole line in its section of " + file;
    case addline::kChangeLogMalformed:
      return "the record of " + file +
             " holds a change or a field that this version cannot take back";
    // Also takes codes that say nothing about the file itself, such as ADDLINE_LOG_FAILED, for
    // which ChangeLogFailure has the words.
    default:
      return "unexpected result " + std::to_string(result);
  }
}

std::string DescribeChangeLogError(std::string_view logKey,
                                   addline::SysError error) {
  std::string reason = DescribeSysError(error);
  // Only a value that was not found gets the location added, where the place searched helps to
  // explain the failure; other errors keep the plain reason.
  if (error ==
      addline::Env::Default()->ErrorCode(addline::ErrorKind::kValueNotFound)) {
    reason += " (looked for in " + ChangeLogKeyLocation(logKey) + ")";
  }
  return reason;
}

std::string ChangeLogFailure(std::string_view what, std::string_view logKey,
                             std::string_view logValue,
                             addline::SysError error) {
  return std::string(what) + " " + ChangeLogName(logKey, logValue) + ": " +
         DescribeChangeLogError(logKey, error);
}

}  // namespace addline_tool
