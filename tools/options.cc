/*
 * Turns a command's arguments into a CommandLine and that into the options of the library.
 * ParseCommandLine builds the getopt_long tables from kOptions, keeping only the groups the
 * command allows, and Store puts each value into the CommandLine. Rules between options are
 * checked after the last one is read, and escapes are resolved after that. TextCodePage,
 * CallFlagsFor and EditOptionsFor then read the finished CommandLine, so they belong after a
 * successful parse. Parsing uses getopt's global state, so two parses must not run at the same
 * time.
 */
#include "options.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addline.h"
#include "api/call_flags.h"
#include "api/file_encoding.h"
#include "platform.h"
#include "text_format.h"

namespace addline_tool {

// Nothing ties this text to kOptions: an option added to the table shows up in the help only when
// it is written here too.
const char kUsage[] =
    "usage: addline insert [options] FILE LINE\n"
    "       addline remove [options] FILE LINE\n"
    "       addline undo [options] --log-key KEY --log-value NAME\n"
    "       addline log --log-key KEY --log-value NAME [--json]\n"
    "       addline --help | --version\n"
    "\n"
    "Commands:\n"
    "  insert  insert LINE into the text file FILE\n"
    "  remove  remove the last copy of LINE from its section of FILE, with\n"
    "          the line break that its insertion added\n"
    "  undo    remove the line of every change-log record, newest first, and\n"
    "          drop the records undone from the change log\n"
    "  log     list the records of the change log\n"
    "\n"
    "Options:\n"
    "  -b, --section-begin TEXT  the section starts after the line holding "
    "TEXT\n"
    "  -e, --section-end TEXT    the section ends before the line holding "
    "TEXT\n"
    "      --end-optional        when no line holding the -e TEXT follows, "
    "the\n"
    "                            section runs to the end of FILE\n"
    "  -a, --anchor TEXT         insert next to the line holding TEXT\n"
    "  -A, --after               after the last anchor line (or at the "
    "section\n"
    "                            end) instead of before the first one (or "
    "at\n"
    "                            the section start)\n"
    "  -c, --comment TEXT        TEXT starts a comment that searches skip; "
    "may\n"
    "                            be given several times (default: no "
    "comments)\n"
    "  -i, --ignore-case         ASCII letters in markers and anchor match\n"
    "                            either case\n"
    "      --at-line-start       markers and anchor count only at the start "
    "of\n"
    "                            a line, after spaces and tabs\n"
    "      --eol auto|crlf|lf    the line break; auto (the default) takes LF "
    "for\n"
    "                            a file that holds an LF and no CR LF, CR "
    "LF\n"
    "                            for one without bare LFs, and for a file "
    "with\n"
    "                            both ends lines at every LF and gives LINE "
    "the\n"
    "                            break of the line it follows\n"
    "      --encoding auto|utf-8|utf-16le|utf-16be|ansi\n"
    "                            the encoding of a FILE without a byte-order\n"
    "                            mark; auto and ansi (the default) take the\n"
    "                            locale's codeset; a mark always decides\n"
    "      --once                change nothing when the section already "
    "holds\n"
    "                            LINE as a whole line\n"
    "  -x, --escapes             \\r \\n \\t \\\\ \\xHH in LINE and the texts "
    "stand\n"
    "                            for those bytes\n"
    "  -n, --dry-run             print the new content of FILE and change "
    "nothing\n"
    "      --diff                with --dry-run: print a unified diff "
    "instead\n"
    "      --json                print the outcome (log: the records) as "
    "JSON\n"
    "      --backup[=SUFFIX]     keep the old content as FILE followed by "
    "SUFFIX\n"
    "                            (default .bak)\n"
    "      --create              create FILE empty when it does not exist\n"
    "      --no-follow           a symbolic link FILE is replaced by a file\n"
    "                            instead of being edited through\n"
    "      --wait SECONDS        wait up to SECONDS while another program "
    "holds\n"
    "                            FILE or changes it during the call\n"
    "      --log-key KEY         the change log is the value NAME under\n"
    "      --log-value NAME      HKEY_LOCAL_MACHINE\\KEY; insert appends a "
    "record\n"
    "  -h, --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "insert takes every option; remove all but -a, -A, --once, --create and\n"
    "the change log; undo -c (markers besides each record's own), --eol, -i,\n"
    "--at-line-start, --end-optional and --json; log --json.\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments, 2 FILE not readable, in use or\n"
    "changed by another program during the call, 3 FILE not replaced, 4\n"
    "section begin not found, 5 section end not found, 6 change log not\n"
    "appended, read or rewritten, 7 LINE not found in the section, 8 change\n"
    "log malformed; 64 a usage error.\n";

// Returns the exit status so that a command can print and leave in one statement. Store and
// UnescapeAll ignore it and return false, as ParseCommandLine has already set the status.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n%s", message.c_str(),
               "Try 'addline --help' for more information.\n");
  return kUsageError;
}

namespace {

// The ids start at 256, above every character, because getopt_long returns either a long option's
// id or a short option's letter in the same int. The marks '?' and ':' cannot collide with an id
// either.
enum OptionId {
  kSectionBegin = 256,
  kSectionEnd,
  kEndOptional,
  kAnchor,
  kAfter,
  kComment,
  kIgnoreCase,
  kAtLineStart,
  kEol,
  kEncoding,
  kOnce,
  kEscapes,
  kDryRun,
  kDiff,
  kJson,
  kBackup,
  kCreate,
  kNoFollow,
  kWait,
  kLogKey,
  kLogValue,
  kHelp,
};

// One option in its long and short form. The group is a bit that has to be among those a command
// allows; otherwise the option is unknown to that command.
struct OptionEntry {
  OptionId id;
  const char* name;
  char shortName;  // 0 when there is none
  int hasArg;      // no_argument, required_argument or optional_argument
  unsigned group;  // 0: every command
};

// The single source of the getopt_long tables, so a new option needs an id, a row here and a case
// in Store. The group decides who takes it: -x stands with the section options, so a command
// allowed only the match options refuses it.
constexpr OptionEntry kOptions[] = {
    {kSectionBegin, "section-begin", 'b', required_argument, kSectionOptions},
    {kSectionEnd, "section-end", 'e', required_argument, kSectionOptions},
    {kComment, "comment", 'c', required_argument, kMatchOptions},
    {kEscapes, "escapes", 'x', no_argument, kSectionOptions},
    {kEndOptional, "end-optional", 0, no_argument, kMatchOptions},
    {kIgnoreCase, "ignore-case", 'i', no_argument, kMatchOptions},
    {kAtLineStart, "at-line-start", 0, no_argument, kMatchOptions},
    {kEol, "eol", 0, required_argument, kMatchOptions},
    {kEncoding, "encoding", 0, required_argument, kMatchOptions},
    {kAnchor, "anchor", 'a', required_argument, kInsertOptions},
    {kAfter, "after", 'A', no_argument, kInsertOptions},
    {kOnce, "once", 0, no_argument, kInsertOptions},
    {kCreate, "create", 0, no_argument, kInsertOptions},
    {kDryRun, "dry-run", 'n', no_argument, kPreviewOptions},
    {kDiff, "diff", 0, no_argument, kPreviewOptions},
    {kBackup, "backup", 0, optional_argument, kFileOptions},
    {kNoFollow, "no-follow", 0, no_argument, kFileOptions},
    {kLogKey, "log-key", 0, required_argument, kLogOptions},
    {kLogValue, "log-value", 0, required_argument, kLogOptions},
    {kJson, "json", 0, no_argument, kJsonOption},
    {kWait, "wait", 0, required_argument, kWaitOption},
    {kHelp, "help", 'h', no_argument, 0},
};

// The option that getopt_long reports as `c`: its id for a long option,
// its letter for a short one.
const OptionEntry* FindOption(int c) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.id == c || (entry.shortName != 0 && entry.shortName == c)) {
      return &entry;
    }
  }
  // Not reached for a value that getopt_long reports from this table, since ParseCommandLine deals
  // with '?' and ':' before it asks.
  return &kOptions[0];
}

// SECONDS as whole milliseconds: a non-negative decimal number of at most a
// day.
std::optional<int> ParseSeconds(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // Refuses a text without a number, one with anything behind it, such as "5s", and the "inf" and
  // "nan" that strtod accepts. NaN needs the isfinite test, because both range comparisons are
  // false for it.
  if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 86400) {
    return std::nullopt;
  }
  // Rounds to the nearest millisecond: "1.5" gives 1500 and "0.0004" gives 0. The largest value,
  // 86400 seconds, gives 86400000, which fits a 32-bit int.
  return static_cast<int>(std::lround(seconds * 1000));
}

// Stores one option's value; false (with a usage error printed) for a value
// it does not take.
bool Store(OptionId id, const char* value, CommandLine* line) {
  // A repeated option overwrites its earlier value, except for comments, which add up. The value
  // is null for options that take none and for a bare --backup, so only the other cases may read
  // it unchecked.
  switch (id) {
    case kSectionBegin:
      line->sectionBegin = value;
      return true;
    case kSectionEnd:
      line->sectionEnd = value;
      return true;
    case kAnchor:
      line->anchor = value;
      return true;
    case kComment:
      // The order given is kept, because EditOptionsFor treats the first marker differently from
      // the rest.
      line->comments.emplace_back(value);
      return true;
    case kLogKey:
    case kLogValue:
      // An empty name would quietly turn the change log off.
      if (value[0] == '\0') {
        UsageError(std::string(id == kLogKey ? "--log-key needs a KEY"
                                             : "--log-value needs a NAME") +
                   " that is not empty");
        return false;
      }
      (id == kLogKey ? line->logKey : line->logValue) = value;
      return true;
    case kEol:
      if (std::strcmp(value, "auto") == 0) {
        line->eol = EolChoice::kAuto;
      } else if (std::strcmp(value, "crlf") == 0) {
        line->eol = EolChoice::kCrLf;
      } else if (std::strcmp(value, "lf") == 0) {
        line->eol = EolChoice::kLf;
      } else {
        UsageError("--eol takes auto, crlf or lf, not '" + std::string(value) +
                   "'");
        return false;
      }
      return true;
    case kEncoding: {
      static constexpr struct {
        const char* name;
        int codePage;
      } kEncodings[] = {{"auto", 0},
                        {"ansi", 0},
                        {"utf-8", addline::kUtf8CodePage},
                        {"utf-16le", addline::kUtf16LeCodePage},
                        {"utf-16be", addline::kUtf16BeCodePage}};
      for (const auto& encoding : kEncodings) {
        if (std::strcmp(value, encoding.name) == 0) {
          line->unmarkedCodePage = encoding.codePage;
          return true;
        }
      }
      UsageError(
          "--encoding takes auto, utf-8, utf-16le, utf-16be or ansi, not '" +
          std::string(value) + "'");
      return false;
    }
    case kBackup:
      // An optional argument counts only when attached with '=': "--backup=.old" sets the suffix,
      // while "--backup .old" takes .bak and leaves .old as an operand.
      line->backupSuffix = value != nullptr ? value : ".bak";
      if (line->backupSuffix->empty()) {
        UsageError("--backup= needs a SUFFIX that is not empty");
        return false;
      }
      return true;
    case kWait:
      if (const std::optional<int> ms = ParseSeconds(value)) {
        line->waitMilliseconds = *ms;
        return true;
      }
      UsageError("--wait takes a number of seconds from 0 to 86400, not '" +
                 std::string(value) + "'");
      return false;
    case kAfter:
      line->after = true;
      return true;
    case kEscapes:
      line->escapes = true;
      return true;
    case kDryRun:
      line->dryRun = true;
      return true;
    case kDiff:
      line->diff = true;
      return true;
    case kJson:
      line->json = true;
      return true;
    case kOnce:
      line->once = true;
      return true;
    case kEndOptional:
      line->endOptional = true;
      return true;
    case kIgnoreCase:
      line->ignoreCase = true;
      return true;
    case kAtLineStart:
      line->atLineStart = true;
      return true;
    case kCreate:
      line->create = true;
      return true;
    case kNoFollow:
      line->noFollow = true;
      return true;
    // ParseCommandLine answers --help itself before it calls Store; the case completes the switch
    // over the ids.
    case kHelp:
      return true;
  }
  return true;
}

// Applies --escapes to each text; false (with a usage error printed) for a
// malformed escape.
bool UnescapeAll(CommandLine* line) {
  std::vector<std::string*> texts = {&line->sectionBegin, &line->sectionEnd,
                                     &line->anchor};
  // The list holds pointers into the CommandLine, so comments and operands must not grow until the
  // loop below is done.
  for (std::string& comment : line->comments) texts.push_back(&comment);
  // Only LINE, the second operand, has escapes. FILE keeps its backslashes, which may be path
  // separators, and the names of the change log are not unescaped either.
  if (line->operands.size() > 1) texts.push_back(&line->operands[1]);
  // Escapes stand for bytes of the ANSI code page: arguments that arrive
  // as UTF-8 text are turned into that first, exactly or not at all.
  const int arguments = ArgumentCodePage().number();
  const int ansi = addline::Env::Default()->AnsiCodePage().number();
  // 65001 is the UTF-8 code page. With code page 1252 and the text "ä\xE4", the letter arrives as
  // the bytes C3 A4 and becomes E4 here; the escape then adds another E4, so both stand for the
  // same character.
  const bool toAnsi = arguments == 65001 && ansi != 65001;
  // Set even when the texts are empty or plain ASCII, so that TextCodePage gives one answer for
  // all the texts of the call.
  if (toAnsi) line->textCodePage = ansi;
  for (std::string* text : texts) {
    if (toAnsi && !text->empty()) {
      std::string converted;
      if (addline::Env::Default()->ConvertText(*text, arguments, ansi,
                                               &converted) != 0) {
        UsageError("with --escapes, '" + Escape(*text) +
                   "' must be text of the ANSI code page");
        return false;
      }
      *text = std::move(converted);
    }
    std::optional<std::string> unescaped = Unescape(*text);
    if (!unescaped) {
      UsageError("bad escape in '" + *text + "'");
      return false;
    }
    *text = std::move(*unescaped);
  }
  return true;
}

}  // namespace

// False means that the command must end with *status, which is 0 after --help and kUsageError
// after a message. The CommandLine may then be partly filled and is not to be used.
bool ParseCommandLine(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, int* status) {
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // a missing value is reported as ':'
  for (const OptionEntry& entry : kOptions) {
    // An option left out here is reported by getopt_long as unknown. It also cannot make an
    // abbreviation ambiguous: log knows only its two log options, --json and --help, so "--j" is
    // enough there.
    if (entry.group != 0 && (entry.group & allowed) == 0) continue;
    longOptions.push_back({entry.name, entry.hasArg, nullptr, entry.id});
    if (entry.shortName != 0) {
      shortOptions += entry.shortName;
      // An optional argument would need two colons, but the only such option, --backup, has no
      // short letter.
      if (entry.hasArg == required_argument) shortOptions += ':';
    }
  }
  // getopt_long finds the end of the table by this entry of zeros.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  *status = kUsageError;
  // Keeps getopt_long from printing messages of its own, as UsageError words them below.
  opterr = 0;
  // Scanning starts behind argv[0], the command's name; the variable is global and would otherwise
  // keep the position of an earlier parse.
  optind = 1;
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, shortOptions.c_str(),
                              longOptions.data(), &index);
    if (c == -1) break;
    // The argument that getopt_long just took, for messages.
    const std::string taken = argv[optind - 1];
    if (c == '?') {
      // A short option is named by its letter, since one argument may bundle several. A long one
      // is named by its text up to '=', so "--colour=red" is reported as --colour.
      UsageError(optopt != 0 && optopt < 256
                     ? "unknown option -" + std::string(1, char(optopt)) +
                           " for " + command
                     : "unknown option " + taken.substr(0, taken.find('=')) +
                           " for " + command);
      return false;
    }
    // Comes instead of '?' because the short options start with a colon.
    if (c == ':') {
      UsageError("option " + taken + " needs a value");
      return false;
    }
    const OptionEntry* entry = FindOption(c);
    // Help ends the parse at once, so later arguments are not checked, and returns false with
    // status 0 so that the command does nothing more.
    if (entry->id == kHelp) {
      std::fputs(kUsage, stdout);
      *status = 0;
      return false;
    }
    if (!Store(entry->id, optarg, line)) return false;
  }
  // After "--" everything counts as an operand, which lets LINE start with a dash: "insert -- FILE
  // -x".
  for (int i = optind; i < argc; ++i) line->operands.emplace_back(argv[i]);

  // Code after this may test logKey alone to learn whether a change log is wanted, as RunInsert
  // and RunLog do.
  if (line->logKey.empty() != line->logValue.empty()) {
    UsageError("--log-key and --log-value go together");
    return false;
  }
  if (line->diff && !line->dryRun) {
    UsageError("--diff needs --dry-run");
    return false;
  }
  if (line->json && line->dryRun) {
    UsageError("--json does not go with --dry-run, which prints FILE");
    return false;
  }
  // Done after the loop because -x may follow the texts it applies to.
  if (line->escapes && !UnescapeAll(line)) return false;
  *status = 0;
  return true;
}

// The code page of LINE and the marker texts as they are now: the ANSI one once UnescapeAll has
// converted them, else that of the arguments.
addline::CodePage TextCodePage(const CommandLine& line) {
  return line.textCodePage != 0 ? addline::Env::Default()->AnsiCodePage()
                                : ArgumentCodePage();
}

unsigned CallFlagsFor(const CommandLine& line) {
  unsigned flags = 0;
  if (line.atLineStart) flags |= ADDLINE_AT_LINE_START;
  if (line.ignoreCase) flags |= ADDLINE_IGNORE_CASE;
  if (line.endOptional) flags |= ADDLINE_END_OPTIONAL;
  if (line.once) flags |= ADDLINE_ONCE;
  // Only the automatic choice has a flag. EditOptionsFor adds LF itself, and CR LF is what remains
  // when neither is set.
  if (line.eol == EolChoice::kAuto) flags |= ADDLINE_EOL_AUTO;
  // The UTF-16 choices have no flag here and reach the library through unmarkedCodePage in
  // EditOptionsFor.
  if (line.unmarkedCodePage == addline::kUtf8CodePage) flags |= ADDLINE_UTF8;
  // ADDLINE_LOG_FIRST is what insert always does with --log-key, by its own
  // check before the edit (CheckChangeLog).
  return flags;
}

// Starts from the flags and then sets the fields they cannot express; the order matters, as these
// later assignments have to win.
addline::EditOptions EditOptionsFor(const CommandLine& line) {
  // The options that the extended exports have are those flags, with one
  // meaning each; the rest are the tool's own.
  addline::EditOptions options;
  // CallFlagsFor sets known flags only, which never fail.
  static_cast<void>(
      addline::EditOptionsFromFlags(CallFlagsFor(line), &options));
  if (line.eol == EolChoice::kLf) options.match.eol = addline::Eol::kLf;
  // Starts at 1, as the first marker is not one of the further ones: "-c # -c ;" adds only the
  // semicolon here.
  for (size_t i = 1; i < line.comments.size(); ++i) {
    options.match.moreCommentMarkers.push_back(line.comments[i]);
  }
  // 0 stands for auto and ansi, or for no --encoding at all, and is replaced here, so the library
  // does not get the tool's 0 as a choice.
  options.unmarkedCodePage = line.unmarkedCodePage != 0
                                 ? line.unmarkedCodePage
                                 : DefaultUnmarkedCodePage();
  if (line.backupSuffix) options.backupSuffix = *line.backupSuffix;
  return options;
}

}  // namespace addline_tool
