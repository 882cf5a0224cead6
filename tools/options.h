// The tool's command line: one table of the options, from which the usage
// text and the bash completion are made, the options each command takes,
// and their parsing into a CommandLine.
#ifndef ADDLINE_TOOLS_OPTIONS_H_
#define ADDLINE_TOOLS_OPTIONS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit.h"
#include "platform.h"
#include "platform/env.h"

namespace addline_tool {

inline constexpr int kUsageError = 64;

// The text of --help, made from the option table; the manual page lists the
// same commands and options.
std::string UsageText();

// A bash completion script for the tool, made from the same table.
std::string BashCompletion();

// Prints "addline: " + message and a pointer to --help to stderr; returns
// kUsageError.
int UsageError(const std::string& message);

enum class EolChoice { kAuto, kCrLf, kLf };

// --backup's CONTROL, as GNU tools read it.
enum class BackupControl {
  kNone,      // none, off: no backup
  kNumbered,  // numbered, t: FILE.~1~, FILE.~2~, ...
  kExisting,  // existing, nil: numbered where FILE has numbered backups
  kSimple,    // simple, never: FILE followed by the suffix
};

// Everything that the commands take from their command lines.
struct CommandLine {
  std::string command;  // insert, set, remove, undo, log
  std::string sectionBegin, sectionEnd, anchor;
  std::string iniSection;  // --ini
  bool ini = false;
  bool regex = false;  // -E
  // -E's anchor, compiled.
  std::shared_ptr<addline::AnchorPattern> pattern;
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
  bool all = false;
  bool endOptional = false;
  bool ignoreCase = false;
  bool atLineStart = false;
  bool create = false;
  // --mode, --owner, --group: what the file that --create makes gets.
  addline::NewFileAttributes newFile;
  // --in-place: a mount point is rewritten in place.
  bool inPlace = false;
  bool noFollow = false;
  EolChoice eol = EolChoice::kAuto;
  // --encoding: the code page of a FILE without a byte-order mark; 0 (auto,
  // ansi) is the locale's codeset.
  int unmarkedCodePage = 0;
  // --backup and -S: whether and how a backup is made.
  std::optional<BackupControl> backup;
  std::string backupSuffix = ".bak";
  // --validate: the command's words, %s standing for the new content's path.
  std::string validate;
  std::vector<std::string> validateWords;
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
  kSectionOptions = 1u << 0,  // -b -e --ini -x
  kMatchOptions = 1u << 1,    // -c --eol -i --at-line-start --end-optional
                              // --encoding
  kInsertOptions = 1u << 2,   // -a -A -E --once --create --mode --owner
                              // --group
  kPreviewOptions = 1u << 3,  // --diff
  kFileOptions = 1u << 4,     // --backup -S --no-follow --validate
  kLogOptions = 1u << 5,      // --log-key --log-value
  kJsonOption = 1u << 6,      // --json
  kWaitOption = 1u << 7,      // --wait
  kAllOption = 1u << 8,       // --all
  kDryRunOption = 1u << 9,    // -n
  kInPlaceOption = 1u << 10,  // --in-place
};

// The options each command takes.
inline constexpr unsigned kEditTakes =
    kSectionOptions | kMatchOptions | kPreviewOptions | kDryRunOption |
    kFileOptions | kLogOptions | kJsonOption | kWaitOption | kInPlaceOption;
inline constexpr unsigned kInsertTakes = kEditTakes | kInsertOptions;
inline constexpr unsigned kRemoveTakes = kEditTakes | kAllOption;
inline constexpr unsigned kUndoTakes =
    kMatchOptions | kLogOptions | kJsonOption | kDryRunOption | kInPlaceOption;
inline constexpr unsigned kLogTakes = kLogOptions | kJsonOption;

// Parses the arguments of `command` (argv[0] is the command's name) with
// getopt_long: combined short options, --name=value, options anywhere and
// operands in order, everything after "--" an operand. Only the options of
// `allowed` are known. Applies --escapes and checks the combinations that
// every command shares (--log-key and --log-value go together, --diff needs
// --dry-run or --json, --ini goes without -b and -e). Returns false when
// the command must stop at once with *status: 0 after --help, kUsageError
// after a usage error.
bool ParseCommandLine(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, int* status);

// Splits --validate's CMD into words as a shell would split a simple
// command, without running one: blanks separate words, single quotes keep
// everything up to the next one, double quotes keep everything but a
// backslash in front of " \ $ or `, and a backslash outside quotes keeps
// the character behind it. Nothing is expanded. False for an unterminated
// quote or a backslash at the end.
bool SplitCommand(std::string_view command, std::vector<std::string>* words);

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
