// The tool's command line: the usage text, the options each command takes,
// and their parsing into a CommandLine.
#ifndef ADDLINE_TOOLS_OPTIONS_H_
#define ADDLINE_TOOLS_OPTIONS_H_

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

// The ADDLINE_* flags that the command line's options stand for: -i,
// --at-line-start, --end-optional, --once and --eol auto. (insert checks
// the record of --log-key before the file changes, as ADDLINE_LOG_FIRST
// does, by itself.)
unsigned CallFlagsFor(const CommandLine& line);

// The choices of the command line for the library's flows.
addline::EditOptions EditOptionsFor(const CommandLine& line);

// The code page of the command line's LINE and texts.
addline::CodePage TextCodePage(const CommandLine& line);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_OPTIONS_H_
