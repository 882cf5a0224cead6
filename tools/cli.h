// What the tool's commands share: the usage text, option parsing, output and
// the messages for result codes.
#ifndef ADDLINE_TOOLS_CLI_H_
#define ADDLINE_TOOLS_CLI_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace addline_tool {

inline constexpr int kUsageError = 64;

// The text of --help; the manual page lists the same commands and options.
extern const char kUsage[];

// Prints "addline: " + message and a pointer to --help to stderr; returns
// kUsageError.
int UsageError(const std::string& message);

// Prints "addline: " + message as one line to stderr.
void PrintError(const std::string& message);

// Writes the bytes to stdout unchanged, without any line-end translation;
// false when they could not all be written.
bool WriteStdout(std::string_view bytes);

struct TextOption {
  const char* shortName;  // nullptr when there is none
  const char* longName;
  std::string* target;
};

struct FlagOption {
  const char* shortName;
  const char* longName;
  bool* target;
};

// Parses a command's arguments: options anywhere (a long one also as
// --name=value), operands in order, everything after "--" an operand.
// Returns 0, or the exit status to stop with after a usage error.
int ParseOptions(int argc, char** argv, std::span<const TextOption> texts,
                 std::span<const FlagOption> flags,
                 std::vector<std::string>* operands);

// Parses the options of undo and log, which name a change log and take no
// operands; `json` (--json) is null for undo.
int ParseChangeLogOptions(const char* command, int argc, char** argv,
                          std::string* logKey, std::string* logValue,
                          bool* json);

// True when -h or --help comes before any "--".
bool WantsHelp(int argc, char** argv);

// Applies --escapes to each text; false (with a usage error printed) for a
// malformed escape.
bool UnescapeAll(std::span<std::string* const> texts);

// `message` followed by ": " and the reason for the system error `*error`,
// or with a null `error` for the thread's last error as the library left it;
// `message` alone when there is no error.
std::string WithReason(std::string message, const addline::SysError* error);

// The registry value of a change log, for messages.
std::string ChangeLogName(std::string_view logKey, std::string_view logValue);

// What went wrong with a file operation of a command, for the ADDLINE_*
// result codes and kLineNotFound; empty for ADDLINE_OK. `error` as for
// WithReason.
struct FileOperation {
  std::string_view file;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
};
std::string DescribeFileResult(int result, const FileOperation& operation,
                               const addline::SysError* error);

int RunInsert(int argc, char** argv);
int RunRemove(int argc, char** argv);
int RunUndo(int argc, char** argv);
int RunLog(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_CLI_H_
