// What the tool's commands share: the usage text, option parsing, output and
// the messages for result codes.
#ifndef ADDLINE_TOOLS_CLI_H_
#define ADDLINE_TOOLS_CLI_H_

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit.h"
#include "platform.h"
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
// false, with the failure reported, when they could not all be written.
bool WriteStdout(std::string_view bytes);
bool WriteStdout(std::initializer_list<std::string_view> pieces);

enum class EolChoice { kAuto, kCrLf, kLf };

// Everything that the commands take from their command lines.
struct CommandLine {
  std::string sectionBegin, sectionEnd, anchor;
  std::vector<std::string> comments;  // in the order given
  std::string logKey, logValue;
  bool after = false;
  bool escapes = false;
  // The code page of LINE and the texts, when not the arguments' own: the
  // ANSI one after --escapes on a platform whose arguments are UTF-8.
  int textCodePage = 0;
  bool dryRun = false;
  bool diff = false;
  bool json = false;
  bool once = false;
  bool endOptional = false;
  bool ignoreCase = false;
  bool atLineStart = false;
  bool create = false;
  bool noFollow = false;
  EolChoice eol = EolChoice::kAuto;
  // --encoding: the code page of a FILE without a byte-order mark; 0 (auto,
  // ansi) is the locale's codeset.
  int unmarkedCodePage = 0;
  std::optional<std::string> backupSuffix;  // set by --backup
  int waitMilliseconds = 0;
  std::vector<std::string> operands;
  // Set for a dry run whose --create would make FILE: it is shown empty.
  bool previewMissingFile = false;
  // The file that --create made, which a call that fails takes back.
  CreatedFile createdFile;

  // The first comment marker, which the change log records; empty when
  // there is none.
  std::string_view comment() const {
    return comments.empty() ? std::string_view() : comments.front();
  }
};

// The options that a command takes, as groups of bits.
enum OptionGroup : unsigned {
  kSectionOptions = 1u << 0,  // -b -e -x
  kMatchOptions = 1u << 1,    // -c --eol -i --at-line-start --end-optional
                              // --encoding
  kInsertOptions = 1u << 2,   // -a -A --once --create
  kPreviewOptions = 1u << 3,  // -n --diff
  kFileOptions = 1u << 4,     // --backup --no-follow
  kLogOptions = 1u << 5,      // --log-key --log-value
  kJsonOption = 1u << 6,      // --json
  kWaitOption = 1u << 7,      // --wait
};

// Parses the arguments of `command` (argv[0] is the command's name) with
// getopt_long: combined short options, --name=value, options anywhere and
// operands in order, everything after "--" an operand. Only the options of
// `allowed` are known. Applies --escapes and checks the combinations that
// every command shares (--log-key and --log-value go together, --diff needs
// --dry-run). Returns false when the command must stop at once with
// *status: 0 after --help, kUsageError after a usage error.
bool ParseCommandLine(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, int* status);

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

// ParseCommandLine for a command of FILE and LINE; then checks the
// operands and turns FILE into the absolute path `path` that the library
// gets: with --create a missing file is created first (and noted in
// line->createdFile); symbolic links are followed unless --no-follow. False,
// with the failure reported (with --json under FILE's absolute name) and
// *status set to the exit status, when the command cannot go on.
bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, std::string* path,
                      int* status);

// One edit of `file` by `edit`, with the command line's choices: first
// `check` (which prints why it fails), and only when it passes the edit,
// tried again while another program holds the file, as long as --wait
// allows. What went wrong is printed, and the outcome with --json; a file
// that --create made is removed again when the call fails. Returns the
// result.
using FileEditCall =
    std::function<int(addline::Env& env, const addline::EditOptions& options,
                      addline::EditReport* report, addline::SysError* error)>;
int RunFileEdit(const CommandLine& line, const std::string& file,
                const std::function<int()>& check, const FileEditCall& edit);

// A JSON string for the bytes of a file name, line or marker, read in the
// code page (see DecodeText).
std::string JsonText(std::string_view bytes);
// The same for bytes that are UTF-8 when `utf8` is set (a change-log record
// in that form), in the code page otherwise.
std::string JsonText(std::string_view bytes, bool utf8);

// A dry run: loads `file`, plans the edit of its text with `plan` (which
// tells the encoding and, for a string that does not convert, the error), runs
// `check` (which prints why it fails) and prints the text after the edit, or
// with --diff the diff to it. Returns the first failing result: the load's,
// the plan's, the check's, or ADDLINE_WRITE_FAILED when stdout takes not
// all of it.
int Preview(
    const CommandLine& line, const std::string& file,
    const std::function<int(std::string_view, addline::Edit*,
                            addline::EditReport*, addline::SysError*)>& plan,
    const std::function<int()>& check);

// The ADDLINE_* flags that the command line's options stand for: -i,
// --at-line-start, --end-optional, --once and --eol auto. (insert checks
// the record of --log-key before the file changes, as ADDLINE_LOG_FIRST
// does, by itself.)
unsigned CallFlagsFor(const CommandLine& line);

// The choices of the command line for the library's flows.
addline::EditOptions EditOptionsFor(const CommandLine& line);

// The code page of the command line's LINE and texts.
addline::CodePage TextCodePage(const CommandLine& line);

// The tool with its command line as bytes in ArgumentCodePage(); the
// platform's entry point calls it.
int Main(int argc, char** argv);

int RunInsert(int argc, char** argv);
int RunRemove(int argc, char** argv);
int RunUndo(int argc, char** argv);
int RunLog(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_CLI_H_
