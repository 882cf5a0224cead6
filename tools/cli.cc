/*
 * Turns a command's arguments into a CommandLine, edits or previews the file they name, and
 * reports the outcome as text or JSON. A file command goes through ParseFileCommand, which checks
 * the arguments, creates the file if asked and resolves its name. The resolved name then goes to
 * RunFileEdit, which changes the file and tries again while it is busy, or to Preview, which just
 * prints. Failures travel as numeric results, with their message on the standard error.
 * CommandLine carries the state between the steps, including whether this call created the file,
 * so that a failing step can take it away again.
 */
#include "cli.h"

#include <getopt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addline.h"
#include "api/call_flags.h"
#include "api/edit_outcome.h"
#include "api/file_encoding.h"
#include "api/utf16.h"
#include "platform.h"
#include "result_codes.h"
#include "store/conf_file.h"
#include "text_format.h"
#include "unified_diff.h"

namespace addline_tool {

// This text and the table kOptions are separate: the table decides what is accepted, so a new
// option or a changed group has to be entered in both.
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

// Returns the status so that a caller can hand it straight on. Callers that return bool drop it,
// because ParseCommandLine has already set *status to the same value.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n%s", message.c_str(),
               "Try 'addline --help' for more information.\n");
  return kUsageError;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n", message.c_str());
}

// The inner braces pick the overload for a list of pieces; without them this function would call
// itself without end.
bool WriteStdout(std::string_view bytes) { return WriteStdout({bytes}); }

bool WriteStdout(std::initializer_list<std::string_view> pieces) {
  UseBinaryStdout();
  bool written = true;
  for (std::string_view piece : pieces) {
    // An empty piece may have no data at all, which fwrite must not be given.
    written =
        written && (piece.empty() || std::fwrite(piece.data(), 1, piece.size(),
                                                 stdout) == piece.size());
  }
  // fwrite may leave bytes in the buffer, so an error such as a full disk can first show at the
  // flush. After a failed piece the later ones are skipped, and the flush with them.
  if (written && std::fflush(stdout) == 0) return true;
  PrintError("cannot write to the standard output");
  return false;
}

namespace {

enum OptionId {
  // Starts above the range of a character, so that an id cannot be mistaken for an option letter
  // or for the '?' and ':' that getopt_long returns.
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

struct OptionEntry {
  OptionId id;
  const char* name;
  char shortName;  // 0 when there is none
  int hasArg;      // no_argument, required_argument or optional_argument
  // A bit mask tested against the groups that a command allows; one common bit is enough for the
  // option to be accepted.
  unsigned group;  // 0: every command
};

// Both the input for getopt_long and the lookup in FindOption come from this table, so they cannot
// drift apart. An option with a value also needs its case in Store.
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
  // Not reached from ParseCommandLine: it handles '?' and ':' itself, and other codes that
  // getopt_long returns were taken from this table.
  return &kOptions[0];
}

// SECONDS as whole milliseconds: a non-negative decimal number of at most a
// day.
std::optional<int> ParseSeconds(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // strtod also accepts "inf" and "nan", hence the test for a finite number. An end equal to text
  // means that no number was read, and a character left at the end refuses input such as "5s".
  if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 86400) {
    return std::nullopt;
  }
  // Rounds to the nearest millisecond: 1.5 gives 1500 and 0.0006 gives 1. The limit of 86400 gives
  // 86400000, which fits an int.
  return static_cast<int>(std::lround(seconds * 1000));
}

// Stores one option's value; false (with a usage error printed) for a value
// it does not take.
bool Store(OptionId id, const char* value, CommandLine* line) {
  // value is null for an option without an argument, and for --backup when no suffix follows; the
  // other cases that read it can rely on a string. A repeated option overwrites its earlier value,
  // except for --comment, whose texts add up.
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
      // Plain --backup arrives as null and gets the default suffix, while "--backup=" arrives as
      // an empty string and is refused below. An optional argument counts only after the equals
      // sign: in "--backup .old" the second word is an operand.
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
    // ParseCommandLine acts on --help before it would come here; the case just completes the
    // switch.
    case kHelp:
      return true;
  }
  return true;
}

// Applies --escapes to each text; false (with a usage error printed) for a
// malformed escape.
bool UnescapeAll(CommandLine* line) {
  // Pointers into the CommandLine, so that each text is changed in place. They stay valid because
  // nothing is added to comments or operands meanwhile. The first operand, FILE, is left out and
  // keeps its backslashes.
  std::vector<std::string*> texts = {&line->sectionBegin, &line->sectionEnd,
                                     &line->anchor};
  for (std::string& comment : line->comments) texts.push_back(&comment);
  // The number of operands has not been checked yet at this point, so LINE may be missing.
  if (line->operands.size() > 1) texts.push_back(&line->operands[1]);
  // Escapes stand for bytes of the ANSI code page: arguments that arrive
  // as UTF-8 text are turned into that first, exactly or not at all.
  const int arguments = ArgumentCodePage().number();
  const int ansi = addline::Env::Default()->AnsiCodePage().number();
  // The conversion has to come before the unescaping. A \xE9 in the argument is still four ASCII
  // characters then and ends up as the byte E9; if it were unescaped first, that byte would be
  // read as part of a UTF-8 sequence.
  const bool toAnsi = arguments == 65001 && ansi != 65001;
  // Recorded even if all texts are empty; TextCodePage reads it to tell which code page the texts
  // are in from now on.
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

// False means that the command ends here, not that it failed: after --help *status is 0, after an
// error it is kUsageError. A caller must therefore look at the return value first and then pass
// *status on.
bool ParseCommandLine(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, int* status) {
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // a missing value is reported as ':'
  for (const OptionEntry& entry : kOptions) {
    // An option of another command is not even shown to getopt_long, so it is reported as unknown,
    // like a misspelt one.
    if (entry.group != 0 && (entry.group & allowed) == 0) continue;
    longOptions.push_back({entry.name, entry.hasArg, nullptr, entry.id});
    if (entry.shortName != 0) {
      shortOptions += entry.shortName;
      if (entry.hasArg == required_argument) shortOptions += ':';
    }
  }
  // getopt_long finds the end of the array by this entry of zeros.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  *status = kUsageError;
  // Keeps getopt_long from printing messages of its own next to those below.
  opterr = 0;
  // getopt_long keeps its position in this global. Setting it to 1 starts at the first argument
  // after argv[0], whatever an earlier scan left there.
  optind = 1;
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, shortOptions.c_str(),
                              longOptions.data(), &index);
    if (c == -1) break;
    // The argument that getopt_long just took, for messages.
    const std::string taken = argv[optind - 1];
    if (c == '?') {
      // For an unknown letter optopt holds that letter, which may stand inside a group such as
      // -nZ. For an unknown long option it is 0, and from 256 on it is one of the ids; the name
      // then comes from the argument, cut at the equals sign, so "--foo=1" is shown as "--foo".
      UsageError(optopt != 0 && optopt < 256
                     ? "unknown option -" + std::string(1, char(optopt)) +
                           " for " + command
                     : "unknown option " + taken.substr(0, taken.find('=')) +
                           " for " + command);
      return false;
    }
    if (c == ':') {
      UsageError("option " + taken + " needs a value");
      return false;
    }
    const OptionEntry* entry = FindOption(c);
    // Takes effect where it stands: an error before it is still reported, while the arguments
    // after it are not looked at.
    if (entry->id == kHelp) {
      std::fputs(kUsage, stdout);
      *status = 0;
      return false;
    }
    if (!Store(entry->id, optarg, line)) return false;
  }
  // The scan leaves optind at the first operand. What follows a "--" is an operand too, so a LINE
  // may begin with a dash.
  for (int i = optind; i < argc; ++i) line->operands.emplace_back(argv[i]);

  // Checks on pairs of options wait until the scan is over, so that their order on the command
  // line does not matter. Store refuses an empty key or name, so empty means not given.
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
  // Comes last because it needs the operands and all comments in place.
  if (line->escapes && !UnescapeAll(line)) return false;
  *status = 0;
  return true;
}

std::string WithReason(std::string message, addline::SysError error) {
  const std::string reason = DescribeSysError(error);
  // Without a reason the message stays as it is, with no colon at its end.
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
  // The name of the argument that did not translate, such as "line". The caller must have made
  // sure that both report and this pointer are not null. The text is quoted for the three names
  // tested below; for another one the name alone appears.
  const std::string_view what = operation.report->untranslatable;
  std::string argument = "the " + std::string(what);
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
      // ParseFileCommand asks for this message without a report, so the pointer is tested before
      // it is used. The same result then means an empty FILE or LINE.
      if (operation.report != nullptr &&
          operation.report->untranslatable != nullptr) {
        return DescribeUntranslatable(operation, error);
      }
      return "FILE and LINE must not be empty";
    case ADDLINE_READ_FAILED:
      // Read failure covers two cases. When the file changed during the call it had been readable,
      // so "cannot read" would mislead, and the message tells whose content is there now.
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
    // ADDLINE_LOG_FAILED ends up here as well, as this function has no wording for it; RunFileEdit
    // words it before it would call.
    default:
      return "unexpected result " + std::to_string(result);
  }
}

std::string DescribeChangeLogError(std::string_view logKey,
                                   addline::SysError error) {
  std::string reason = DescribeSysError(error);
  // "Not found" alone would not tell where the search took place, so for this error the location
  // is added. Other errors keep the plain reason.
  if (error ==
      addline::Env::Default()->ErrorCode(addline::ErrorKind::kValueNotFound)) {
    reason += " (looked for in " + ChangeLogKeyLocation(logKey) + ")";
  }
  return reason;
}

std::string ChangeLogFailure(std::string_view what, std::string_view logKey,
                             std::string_view logValue,
                             addline::SysError error) {
  // what has to be a phrase that the name of the log can follow, as in "no change-log record could
  // be appended to".
  return std::string(what) + " " + ChangeLogName(logKey, logValue) + ": " +
         DescribeChangeLogError(logKey, error);
}

std::string JsonText(std::string_view bytes) {
  return JsonString(DecodeText(bytes));
}

std::string JsonText(std::string_view bytes, bool utf8) {
  if (!utf8) return JsonText(bytes);
  // Read a character at a time, so that a byte that starts none is shown
  // as DecodeText shows it and the rest still reads.
  std::u32string text;
  std::u16string units;
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The width that the first byte promises. Below 0xC0 it is ASCII or a continuation byte
    // without a start; the latter gets width 1 too and is then refused by the conversion.
    const size_t width = lead < 0xC0   ? 1
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                                       : 4;
    // The length is tested first, because substr would silently shorten a character cut off at the
    // end.
    if (i + width <= bytes.size() &&
        addline::Utf8ToUtf16(bytes.substr(i, width), &units)) {
      // One unit is the character itself, two are a surrogate pair. For D83D DE00 the sum is
      // 0x10000 + 0xF400 + 0x200, which is U+1F600.
      text += units.size() == 1
                  ? char32_t{units[0]}
                  : 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) +
                        (char32_t{units[1]} - 0xDC00);
      i += width;
    } else {
      // Only the first byte is given up. In C3 41 the C3 becomes U+DCC3, and the 41 is read again
      // as the letter A.
      text += char32_t{0xDC00u + lead};
      ++i;
    }
  }
  return JsonString(text);
}

namespace {

// What one command did to one file, for --json.
struct Outcome {
  int result;
  bool changed;  // the file holds new content
  // A view: the name it refers to must live until the outcome has been printed.
  std::string_view file;
  size_t offset;  // where the change starts, when changed
  int encoding;   // the file's, once it was loaded; 0 before
};

// The outcome as one JSON object on one line.
std::string JsonOutcome(const Outcome& outcome) {
  std::string out = "{\"changed\": ";
  out += outcome.changed ? "true" : "false";
  out += ", \"result\": " + std::to_string(outcome.result);
  out += ", \"file\": " +
         JsonText(outcome.file, ArgumentCodePage().number() == 65001);
  // encoding and offset are left out when they have no meaning, so a reader of the JSON must not
  // expect them on each line. changed, result and file are always there.
  if (outcome.encoding != 0) {
    out +=
        ", \"encoding\": \"" + addline::EncodingName(outcome.encoding) + "\"";
  }
  if (outcome.changed) out += ", \"offset\": " + std::to_string(outcome.offset);
  out += "}\n";
  return out;
}

}  // namespace

namespace {

// `text`, a whole UTF-16 file text in the code page `encoding`, its mark
// left out, in the code page `to`; false when it does not convert.
bool DecodeUtf16(std::string_view text, int encoding, int to,
                 std::string* decoded) {
  const std::string_view mark =
      encoding == addline::kUtf16LeCodePage ? "\xFF\xFE" : "\xFE\xFF";
  // Only the mark of this byte order is dropped. A text of fewer than two bytes compares unequal
  // and stays whole.
  if (text.substr(0, 2) == mark) text.remove_prefix(2);
  decoded->clear();
  return addline::Env::Default()->ConvertText(text, encoding, to, decoded) == 0;
}

// The diff that the dry run prints. Split at its LF bytes, a UTF-16 text
// would be cut inside its code units, so both texts are shown in the
// locale's codeset, or in UTF-8 where that cannot hold their characters;
// a text that is no UTF-16 (half a unit at its end) is shown as it is.
std::string PreviewDiff(std::string_view oldText, std::string_view newText,
                        int encoding, const std::string& file) {
  if (encoding == addline::kUtf16LeCodePage ||
      encoding == addline::kUtf16BeCodePage) {
    // Both texts have to convert to the same code page, or lines that did not change would differ
    // in the diff. If the old text fits the locale's codeset but the inserted line does not, both
    // are shown in UTF-8.
    for (const int to : {addline::Env::Default()->AnsiCodePage().number(),
                         addline::kUtf8CodePage}) {
      std::string oldDecoded, newDecoded;
      if (DecodeUtf16(oldText, encoding, to, &oldDecoded) &&
          DecodeUtf16(newText, encoding, to, &newDecoded)) {
        return UnifiedDiff(oldDecoded, newDecoded, file, file);
      }
    }
  }
  return UnifiedDiff(oldText, newText, file, file);
}

}  // namespace

// Reads the file, lets plan work out the edit in memory, runs check and prints; the file is not
// written. Both callbacks return 0 to go on. A failed plan is worded here, while a failed check is
// passed on without a message.
int Preview(
    const CommandLine& line, const std::string& file,
    const std::function<int(std::string_view, addline::Edit*,
                            addline::EditReport*, addline::SysError*)>& plan,
    const std::function<int()>& check) {
  addline::EditReport report;
  // Holds a pointer to report, which is still empty here. plan fills it in, so a message made
  // afterwards can name the argument that did not translate.
  const FileOperation operation{file, line.operands[1], line.sectionBegin,
                                line.sectionEnd, &report};
  addline::FileText loaded;
  addline::SysError error = 0;
  // For a file that --create would make nothing is read, and loaded stays empty as the old
  // content.
  if (!line.previewMissingFile &&
      !addline::ReadConfFile(*addline::Env::Default(), &loaded, file, &error)) {
    PrintError(DescribeFileResult(ADDLINE_READ_FAILED, operation, error));
    return ADDLINE_READ_FAILED;
  }
  // A view into loaded, which has to stay alive until the output is written.
  const std::string_view fileText = loaded.view();
  addline::SysError planError = 0;
  addline::Edit edit;
  if (const int result = plan(fileText, &edit, &report, &planError)) {
    PrintError(DescribeFileResult(result, operation, planError));
    return result;
  }
  if (const int result = check()) return result;
  bool written;
  // A diff needs the whole new text, so this branch builds it. In the other one, an offset of 4
  // with 2 bytes removed prints bytes 0 to 3, the inserted text, and the rest from byte 6 on.
  if (line.diff) {
    const std::string newText = addline::ApplyEdit(fileText, edit);
    written =
        WriteStdout(PreviewDiff(fileText, newText, report.encoding, file));
  } else {
    // The new content is printed as the three parts that make it up, never
    // built: a dry run costs the read of the file and the write of its bytes.
    written = WriteStdout({fileText.substr(0, edit.offset), edit.inserted,
                           fileText.substr(edit.offset + edit.removed)});
  }
  // WriteStdout has already printed its message. The result for a failed write is used although
  // the file itself was not touched.
  return written ? ADDLINE_OK : ADDLINE_WRITE_FAILED;
}

namespace {

// Prints the outcome as JSON when --json asks for it; returns its result.
int Finish(const CommandLine& line, const Outcome& outcome) {
  // Whether the JSON could be written does not alter the result, which tells what happened to the
  // file.
  if (line.json) WriteStdout(JsonOutcome(outcome));
  return outcome.result;
}

}  // namespace

addline::CodePage TextCodePage(const CommandLine& line) {
  // textCodePage is set once UnescapeAll has turned the texts into the ANSI code page; otherwise
  // they are still as the arguments came in.
  return line.textCodePage != 0 ? addline::Env::Default()->AnsiCodePage()
                                : ArgumentCodePage();
}

unsigned CallFlagsFor(const CommandLine& line) {
  unsigned flags = 0;
  if (line.atLineStart) flags |= ADDLINE_AT_LINE_START;
  if (line.ignoreCase) flags |= ADDLINE_IGNORE_CASE;
  if (line.endOptional) flags |= ADDLINE_END_OPTIONAL;
  if (line.once) flags |= ADDLINE_ONCE;
  // The flags know only automatic line breaks. For kLf EditOptionsFor sets the choice itself, and
  // kCrLf keeps what EditOptionsFromFlags gives without this flag.
  if (line.eol == EolChoice::kAuto) flags |= ADDLINE_EOL_AUTO;
  // ADDLINE_LOG_FIRST is what insert always does with --log-key, by its own
  // check before the edit (CheckChangeLog).
  return flags;
}

addline::EditOptions EditOptionsFor(const CommandLine& line) {
  // The options that the extended exports have are those flags, with one
  // meaning each; the rest are the tool's own.
  addline::EditOptions options;
  // Comes first, so that it cannot overwrite the settings made below.
  addline::EditOptionsFromFlags(CallFlagsFor(line), &options);
  if (line.eol == EolChoice::kLf) options.match.eol = addline::Eol::kLf;
  // Starts at 1, so the first comment text is not passed on here: of "-c # -c ;" this adds the
  // semicolon alone. With one comment or none the loop does nothing.
  for (size_t i = 1; i < line.comments.size(); ++i) {
    options.match.moreCommentMarkers.push_back(line.comments[i]);
  }
  options.unmarkedCodePage = line.unmarkedCodePage != 0
                                 ? line.unmarkedCodePage
                                 : DefaultUnmarkedCodePage();
  if (line.backupSuffix) options.backupSuffix = *line.backupSuffix;
  return options;
}

namespace {

// FILE as an absolute name for the outcome of a call that stopped before FILE
// was resolved or could not resolve it: resolved as far as it can be, or
// with the current directory put in front. An empty FILE stays empty.
std::string AbsoluteName(const std::string& file, bool noFollow) {
  std::string absolute;
  // Each attempt runs only if the one before failed: first as the edit would resolve the name,
  // then without following a link, then with the current directory in front. If all fail, the name
  // is returned as it was given.
  if (file.empty() || ResolvePath(file, !noFollow, &absolute) == 0 ||
      ResolvePath(file, false, &absolute) == 0 ||
      MakeAbsolute(file, &absolute) == 0) {
    return file.empty() ? file : absolute;
  }
  return file;
}

}  // namespace

// On true *path holds the resolved name and *status is 0. On false the message is out and *status
// is what the command should return, which is 0 after --help.
bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* parsed, std::string* path,
                      int* status) {
  if (!ParseCommandLine(command, allowed, argc, argv, parsed, status)) {
    return false;
  }
  CommandLine& line = *parsed;
  // Returns at once, without JSON and without cleaning up: there is no FILE to name yet, and none
  // has been created.
  if (line.operands.size() != 2) {
    *status = UsageError(std::string(command) + " takes FILE and LINE");
    return false;
  }
  const std::string& file = line.operands[0];
  const FileOperation operation{file, line.operands[1], {}, {}};
  *status = ADDLINE_BAD_ARGUMENT;
  // Each condition of this chain does the next step and is reached only if the steps before it
  // succeeded. Creating comes before resolving, so that a new file is there when its name is
  // looked up.
  if (file.empty() || operation.line.empty()) {
    PrintError(DescribeFileResult(*status, operation, 0));
  } else if (const addline::SysError error =
                 line.create && !line.dryRun
                     ? CreateFileIfMissing(file, &line.createdFile)
                     : 0) {
    *status = ADDLINE_READ_FAILED;
    PrintError(WithReason("cannot create " + Escape(file), error));
  } else if (const addline::SysError failed =
                 ResolvePath(file, !line.noFollow, path)) {
    // For a link to a missing target the name found without following is the link itself.
    // NameExists is true for it, so the error below is reported.
    if (line.create && line.dryRun && ResolvePath(file, false, path) == 0 &&
        !NameExists(*path)) {
      // A dry run creates nothing: the file that --create would make is
      // shown as the empty file it would be. A dangling link is no such
      // file: the real run does not create behind it, and neither is it
      // previewed.
      line.previewMissingFile = true;
      *status = 0;
      return true;
    }
    *status = ADDLINE_READ_FAILED;
    PrintError(DescribeFileResult(*status, operation, failed));
  } else {
    *status = 0;
    return true;
  }
  // Failures from the empty-argument test on meet here. A file that was just created must not stay
  // behind when its name cannot be resolved.
  RemoveCreatedFile(file, line.createdFile);
  if (line.json) {
    // The name made by AbsoluteName is a temporary that lasts until this statement ends, long
    // enough for the view in the outcome.
    Finish(line, {*status, false, AbsoluteName(file, line.noFollow), 0, 0});
  }
  return false;
}

// Runs check, then the edit until it succeeds, fails for good or the time is up, then prints the
// message, removes a file left empty and reports. edit may be called several times, so it must
// start afresh from the file on each call.
int RunFileEdit(const CommandLine& line, const std::string& file,
                const std::function<int()>& check, const FileEditCall& edit) {
  constexpr int kPollMilliseconds = 50;
  // Has to come before the edit: a failure found here stops the command while the file is still
  // untouched.
  if (const int result = check()) {
    // Uses the name as typed, the one that ParseFileCommand created the file under; file is the
    // resolved name.
    RemoveCreatedFile(line.operands[0], line.createdFile);
    return Finish(line, {result, false, file, 0, 0});
  }
  addline::Env& env = *addline::Env::Default();
  const addline::EditOptions options = EditOptionsFor(line);
  // The steady clock does not jump when the system time is set. Without a wait the deadline has
  // passed by the first test, so the edit is tried once.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(line.waitMilliseconds);
  addline::EditReport report;
  addline::SysError error = 0;
  int result = edit(env, options, &report, &error);
  const addline::SysError inUse = env.ErrorCode(addline::ErrorKind::kInUse);
  const addline::SysError changed = env.ErrorCode(addline::ErrorKind::kChanged);
  // A file in use, or changed by another program during the call (which
  // then replaced nothing), is tried again on what is there by then.
  while (result == ADDLINE_READ_FAILED &&
         (error == inUse || error == changed) &&
         std::chrono::steady_clock::now() < deadline) {
    // Keeps the loop from spinning. With --wait 1 there are at most about 20 more attempts, and
    // one that starts just before the deadline may end after it.
    SleepFor(kPollMilliseconds);
    result = edit(env, options, &report, &error);
  }
  // Tested first because here the file does hold the new content, unlike after the failures below,
  // and the message has to say so.
  if (result == ADDLINE_LOG_FAILED) {
    PrintError(Escape(file) + " was changed, but " +
               ChangeLogFailure("no change-log record could be appended to",
                                line.logKey, line.logValue, error));
  } else if (result == ADDLINE_WRITE_FAILED && line.backupSuffix) {
    // With a backup asked for, the result does not tell which of the two steps failed, so the
    // message names both. The backup is called FILE plus suffix, as in conf.txt.bak.
    PrintError(WithReason("cannot back up " + Escape(file) + " as " +
                              Escape(file + *line.backupSuffix) +
                              " or replace it (it keeps its old content)",
                          error));
  } else if (result != ADDLINE_OK) {
    PrintError(DescribeFileResult(
        result,
        {file, line.operands[1], line.sectionBegin, line.sectionEnd, &report},
        error));
  }
  // All or nothing: a file that this call created and then could not put
  // the line into goes again. One that holds content now is no longer the
  // empty file made here, and stays.
  if (result != ADDLINE_OK)
    RemoveCreatedFile(line.operands[0], line.createdFile);
  // changed comes from the report and not from the result: after a failed log record the result is
  // an error, yet the file has changed.
  return Finish(line,
                {result, report.changed, file, report.offset, report.encoding});
}

}  // namespace addline_tool
