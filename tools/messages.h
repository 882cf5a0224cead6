// The tool's messages on stderr: system errors with their reasons, and what
// a result code means for the file or the change log a command worked on.
#ifndef ADDLINE_TOOLS_MESSAGES_H_
#define ADDLINE_TOOLS_MESSAGES_H_

#include <string>
#include <string_view>

#include "api/edit.h"
#include "platform/env.h"

namespace addline_tool {

// Prints "addline: " + message as one line to stderr.
void PrintError(const std::string& message);

// `message` followed by ": " and the reason for the system error `error`;
// `message` alone for 0.
std::string WithReason(std::string message, addline::SysError error);

// The registry value of a change log, for messages.
std::string ChangeLogName(std::string_view logKey, std::string_view logValue);

// What went wrong with a file operation of a command, for the ADDLINE_*
// result codes and kLineNotFound; empty for ADDLINE_OK.
struct FileOperation {
  std::string_view file;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  // The file's encoding and which argument did not convert into it.
  const addline::EditReport* report = nullptr;
};
std::string DescribeFileResult(int result, const FileOperation& operation,
                               addline::SysError error);

// Why a change log cannot be read or appended to, for messages: the reason,
// and for a missing key where it was looked for.
std::string DescribeChangeLogError(std::string_view logKey,
                                   addline::SysError error);

// "`what` <the change log's name>: <DescribeChangeLogError>", the message for
// a change log that could not be read or appended to.
std::string ChangeLogFailure(std::string_view what, std::string_view logKey,
                             std::string_view logValue,
                             addline::SysError error);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_MESSAGES_H_
