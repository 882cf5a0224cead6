#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addline.h"
#include "api/call_flags.h"
#include "api/file_encoding.h"
#include "platform.h"
#include "regex_pattern.h"
#include "result_codes.h"
#include "text_format.h"

namespace addline_tool {
namespace {

enum OptionId {
  kSectionBegin = 256,
  kSectionEnd,
  kEndOptional,
  kIni,
  kAnchor,
  kAfter,
  kRegex,
  kComment,
  kIgnoreCase,
  kAtLineStart,
  kEol,
  kEncoding,
  kOnce,
  kAll,
  kEscapes,
  kDryRun,
  kDiff,
  kJson,
  kBackup,
  kSuffix,
  kValidate,
  kCreate,
  kMode,
  kOwner,
  kGroup,
  kInPlace,
  kNoFollow,
  kWait,
  kLogKey,
  kLogValue,
  kHelp,
};

// One option: how getopt_long takes it, the commands that take it, and
// what --help and the completion say of it.
struct OptionEntry {
  OptionId id;
  const char* name;
  char shortName;  // 0 when there is none
  int hasArg;      // no_argument, required_argument or optional_argument
  unsigned group;  // 0: every command
  // The value's name in --help ("TEXT", "auto|crlf|lf"); nullptr for none.
  const char* valueName;
  // The values the completion offers, blank-separated; "@command" for a
  // command name, nullptr for none.
  const char* values;
  const char* help;
};

constexpr OptionEntry kOptions[] = {
    {kSectionBegin, "section-begin", 'b', required_argument, kSectionOptions,
     "TEXT", nullptr, "the section starts after the line holding TEXT"},
    {kSectionEnd, "section-end", 'e', required_argument, kSectionOptions,
     "TEXT", nullptr, "the section ends before the line holding TEXT"},
    {kEndOptional, "end-optional", 0, no_argument, kMatchOptions, nullptr,
     nullptr,
     "when no line holding the -e TEXT follows, the section runs to the end "
     "of FILE"},
    {kIni, "ini", 0, required_argument, kSectionOptions, "SECTION", nullptr,
     "the section is the INI or systemd section [SECTION], up to the next "
     "header line or the end of FILE; ; and # start comments unless -c names "
     "others (not with -b or -e)"},
    {kAnchor, "anchor", 'a', required_argument, kInsertOptions, "TEXT", nullptr,
     "insert next to the line holding TEXT; set: replace the line holding "
     "it"},
    {kAfter, "after", 'A', no_argument, kInsertOptions, nullptr, nullptr,
     "after the last anchor line (or at the section end) instead of before "
     "the first one (or at the section start); set: the last one"},
    {kRegex, "regex", 'E', no_argument, kInsertOptions, nullptr, nullptr,
     "the anchor is an RE2 regular expression, matched within the live part "
     "of each line (the part in front of its comment)"},
    {kComment, "comment", 'c', required_argument, kMatchOptions, "TEXT",
     nullptr,
     "TEXT starts a comment that searches skip; may be given several times "
     "(default: no comments)"},
    {kIgnoreCase, "ignore-case", 'i', no_argument, kMatchOptions, nullptr,
     nullptr, "ASCII letters in markers and anchor match either case"},
    {kAtLineStart, "at-line-start", 0, no_argument, kMatchOptions, nullptr,
     nullptr,
     "markers and anchor count only at the start of a line, after spaces and "
     "tabs"},
    {kEol, "eol", 0, required_argument, kMatchOptions, "auto|crlf|lf",
     "auto crlf lf",
     "the line break; auto (the default) takes LF for a file that holds an "
     "LF and no CR LF, CR LF for one without bare LFs, the system's own "
     "(LF; CR LF on Windows) for one without any, and for a file with both "
     "ends lines at every LF and gives LINE the break of the line it "
     "follows"},
    {kEncoding, "encoding", 0, required_argument, kMatchOptions,
     "auto|utf-8|utf-16le|utf-16be|ansi", "auto utf-8 utf-16le utf-16be ansi",
     "the encoding of a FILE without a byte-order mark; auto and ansi (the "
     "default) take the locale's codeset (UTF-8 in the C locale); a mark "
     "always decides"},
    {kOnce, "once", 0, no_argument, kInsertOptions, nullptr, nullptr,
     "change nothing when the section already holds LINE as a whole line"},
    {kAll, "all", 0, no_argument, kAllOption, nullptr, nullptr,
     "take out every whole line of the section that is LINE, not only the "
     "last one"},
    {kEscapes, "escapes", 'x', no_argument, kSectionOptions, nullptr, nullptr,
     "\\r \\n \\t \\\\ \\xHH in LINE and the texts stand for those bytes"},
    {kDryRun, "dry-run", 'n', no_argument, kDryRunOption, nullptr, nullptr,
     "change nothing: print the new content of FILE, or with --json what "
     "the call would do (undo: what it would undo)"},
    {kDiff, "diff", 0, no_argument, kPreviewOptions, nullptr, nullptr,
     "with --dry-run: print a unified diff instead; with --json: put the "
     "diff of the change in the object"},
    {kJson, "json", 0, no_argument, kJsonOption, nullptr, nullptr,
     "print the outcome as one JSON object (log: the records as an array)"},
    {kBackup, "backup", 0, optional_argument, kFileOptions, "CONTROL",
     "none off numbered t existing nil simple never",
     "keep the old content: CONTROL simple (the default; FILE followed by "
     "the suffix), numbered (FILE.~N~), existing (numbered where FILE has "
     "numbered backups, else simple) or none"},
    {kSuffix, "suffix", 'S', required_argument, kFileOptions, "SUFFIX", nullptr,
     "the suffix of a simple backup (default .bak); implies --backup"},
    {kValidate, "validate", 0, required_argument, kFileOptions, "CMD",
     "@command",
     "run CMD (split into words, no shell), %s standing for the path of the "
     "new content, before FILE is replaced; FILE stays as it is unless CMD "
     "exits with 0"},
    {kCreate, "create", 0, no_argument, kInsertOptions, nullptr, nullptr,
     "create FILE empty when it does not exist"},
    {kMode, "mode", 0, required_argument, kInsertOptions, "MODE", nullptr,
     "with --create: the permission bits, in octal (0640), of the file that "
     "it makes"},
    {kOwner, "owner", 0, required_argument, kInsertOptions, "USER|UID", nullptr,
     "with --create: the owner of the file that it makes"},
    {kGroup, "group", 0, required_argument, kInsertOptions, "GROUP|GID",
     nullptr, "with --create: the group of the file that it makes"},
    {kInPlace, "in-place", 0, no_argument, kInPlaceOption, nullptr, nullptr,
     "rewrite a FILE that cannot be replaced because it is a mount point (a "
     "bind-mounted file) in place, after the backup; not atomic"},
    {kNoFollow, "no-follow", 0, no_argument, kFileOptions, nullptr, nullptr,
     "a symbolic link FILE is replaced by a file instead of being edited "
     "through"},
    {kWait, "wait", 0, required_argument, kWaitOption, "SECONDS", nullptr,
     "wait up to SECONDS (a decimal number) while another program holds "
     "FILE or changes it during the call"},
    {kLogKey, "log-key", 0, required_argument, kLogOptions, "KEY", nullptr,
     "the change log is the value NAME under HKEY_LOCAL_MACHINE\\KEY"},
    {kLogValue, "log-value", 0, required_argument, kLogOptions, "NAME", nullptr,
     "insert, set and remove append their records to it, undo and log read "
     "it"},
    {kHelp, "help", 'h', no_argument, 0, nullptr, nullptr, "show this help"},
};

// The commands, as --help and the completion name them.
constexpr struct {
  const char* name;
  unsigned takes;
  const char* help;
} kCommands[] = {
    {"insert", kInsertTakes, "insert LINE into the text file FILE"},
    {"set", kInsertTakes,
     "replace the first live line of the section holding ANCHOR (the last "
     "with -A) by LINE, or insert LINE where there is none"},
    {"remove", kRemoveTakes,
     "remove the last copy of LINE from its section of FILE (with --all: "
     "every copy), with the line break that its insertion added"},
    {"undo", kUndoTakes,
     "undo every change-log record, newest first, and drop the records "
     "undone from the change log"},
    {"log", kLogTakes, "list the records of the change log"},
};

constexpr size_t kHelpColumn = 28;
constexpr size_t kHelpWidth = 79;

// `text` wrapped to lines of at most kHelpWidth characters, each but the
// first indented to kHelpColumn.
std::string Wrapped(std::string_view text, size_t column) {
  std::string out;
  size_t at = column;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    if (at > column && at + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(column, ' ');
      at = column;
    } else if (at > column) {
      out += ' ';
      ++at;
    }
    out += word;
    at += word.size();
    text = blank == std::string_view::npos ? std::string_view()
                                           : text.substr(blank + 1);
  }
  return out;
}

// The option as --help shows it: "-b, --section-begin TEXT".
std::string OptionHead(const OptionEntry& entry) {
  std::string head = entry.shortName != 0
                         ? std::string("-") + entry.shortName + ", --"
                         : std::string("    --");
  head += entry.name;
  if (entry.valueName != nullptr) {
    head += entry.hasArg == optional_argument
                ? std::string("[=") + entry.valueName + "]"
                : std::string(" ") + entry.valueName;
  }
  return head;
}

// The options of `takes`, as the completion offers them.
std::string OptionWords(unsigned takes) {
  std::string out;
  for (const OptionEntry& entry : kOptions) {
    if (entry.group != 0 && (entry.group & takes) == 0) continue;
    if (!out.empty()) out += ' ';
    if (entry.shortName != 0) out += std::string("-") + entry.shortName + " ";
    out += std::string("--") + entry.name;
    if (entry.hasArg == optional_argument)
      out += " --" + std::string(entry.name) + "=";
  }
  return out;
}

}  // namespace

std::string UsageText() {
  std::string out =
      "usage: addline insert [options] FILE LINE\n"
      "       addline set [options] -a ANCHOR FILE LINE\n"
      "       addline remove [options] FILE LINE\n"
      "       addline undo [options] --log-key KEY --log-value NAME\n"
      "       addline log --log-key KEY --log-value NAME [--json]\n"
      "       addline --help | --version\n"
      "\n"
      "Commands:\n";
  for (const auto& command : kCommands) {
    const std::string head = std::string("  ") + command.name;
    out += head + std::string(10 - head.size(), ' ') +
           Wrapped(command.help, 10) + "\n";
  }
  out += "\nOptions:\n";
  for (const OptionEntry& entry : kOptions) {
    const std::string head = "  " + OptionHead(entry);
    if (head.size() + 2 > kHelpColumn) {
      out += head + "\n" + std::string(kHelpColumn, ' ');
    } else {
      out += head + std::string(kHelpColumn - head.size(), ' ');
    }
    out += Wrapped(entry.help, kHelpColumn) + "\n";
  }
  out += "      --version             show the version and the license\n";
  out += "\nThe options of each command:\n";
  for (const auto& command : kCommands) {
    std::string names;
    for (const OptionEntry& entry : kOptions) {
      if (entry.id == kHelp ||
          (entry.group != 0 && (entry.group & command.takes) == 0)) {
        continue;
      }
      if (!names.empty()) names += ' ';
      names += entry.shortName != 0 ? std::string("-") + entry.shortName
                                    : std::string("--") + entry.name;
    }
    const std::string head = std::string("  ") + command.name;
    out +=
        head + std::string(10 - head.size(), ' ') + Wrapped(names, 10) + "\n";
  }
  out +=
      "\n"
      "Exit status: 0 done (also when nothing needed to change), 1 bad "
      "arguments, 2\n"
      "FILE not readable, in use or changed by another program during the "
      "call, 3\n"
      "FILE not replaced, 4 section begin not found, 5 section end not "
      "found, 6\n"
      "change log not appended, read or rewritten, 7 (undo) a record's line "
      "not\n"
      "found, 8 change log malformed, 9 --validate refused the new content; "
      "64 a\n"
      "usage error.\n";
  return out;
}

std::string BashCompletion() {
  std::string out =
      "# bash completion for addline, made from its option table.\n"
      "_addline()\n"
      "{\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
      "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
      "        COMPREPLY=($(compgen -W 'insert set remove undo log --help "
      "--version' -- \"$cur\"))\n"
      "        return\n"
      "    fi\n"
      "    case $prev in\n";
  for (const OptionEntry& entry : kOptions) {
    if (entry.hasArg != required_argument) continue;
    out += "        ";
    if (entry.shortName != 0) out += std::string("-") + entry.shortName + "|";
    out += std::string("--") + entry.name + ")\n";
    if (entry.values == nullptr) {
      out += "            COMPREPLY=()\n";
    } else if (std::strcmp(entry.values, "@command") == 0) {
      out += "            COMPREPLY=($(compgen -c -- \"$cur\"))\n";
    } else {
      out += std::string("            COMPREPLY=($(compgen -W '") +
             entry.values + "' -- \"$cur\"))\n";
    }
    out += "            return\n            ;;\n";
  }
  out += "    esac\n    case $cur in\n";
  for (const OptionEntry& entry : kOptions) {
    if (entry.hasArg != optional_argument || entry.values == nullptr) {
      continue;
    }
    out += std::string("        --") + entry.name + "=*)\n" +
           "            COMPREPLY=($(compgen -P '--" + entry.name + "=' -W '" +
           entry.values + "' -- \"${cur#*=}\"))\n" +
           "            return\n            ;;\n";
  }
  out +=
      "    esac\n"
      "    if [[ $cur == -* ]]; then\n"
      "        case ${COMP_WORDS[1]} in\n";
  for (const auto& command : kCommands) {
    out += std::string("            ") + command.name + ")\n" +
           "                COMPREPLY=($(compgen -W '" +
           OptionWords(command.takes) + "' -- \"$cur\"))\n" +
           "                ;;\n";
  }
  out +=
      "        esac\n"
      "        return\n"
      "    fi\n"
      "    case ${COMP_WORDS[1]} in\n"
      "        insert|set|remove)\n"
      "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "            ;;\n"
      "    esac\n"
      "}\n"
      "complete -F _addline -o filenames addline\n";
  return out;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n%s", message.c_str(),
               "Try 'addline --help' for more information.\n");
  return kUsageError;
}

namespace {

// The option that getopt_long reports as `c`: its id for a long option,
// its letter for a short one.
const OptionEntry* FindOption(int c) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.id == c || (entry.shortName != 0 && entry.shortName == c)) {
      return &entry;
    }
  }
  return &kOptions[0];
}

// SECONDS as whole milliseconds: a plain decimal number (digits, and a
// fraction behind a point) of at most a day, rounded to the millisecond.
std::optional<int> ParseSeconds(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos
                                        ? std::string_view()
                                        : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if ((whole.empty() && fraction.empty()) || !digits(whole) ||
      !digits(fraction)) {
    return std::nullopt;
  }
  long long milliseconds = 0;
  for (const char c : whole) {
    milliseconds = milliseconds * 10 + (c - '0') * 1000;
    if (milliseconds > 86400LL * 1000) return std::nullopt;
  }
  long long scale = 100;
  for (size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) {
    milliseconds += (fraction[i] - '0') * scale;
  }
  if (fraction.size() > 3 && fraction[3] >= '5') ++milliseconds;
  if (milliseconds > 86400LL * 1000) return std::nullopt;
  return static_cast<int>(milliseconds);
}

// Whether a backup suffix names a file beside FILE: one that is not empty
// and holds no directory separator.
bool IsSuffix(std::string_view suffix) {
  if (suffix.empty() || suffix.find('/') != std::string_view::npos) {
    return false;
  }
  return !ArgumentsAreWide() || suffix.find('\\') == std::string_view::npos;
}

bool StoreSuffix(const char* value, const char* option, CommandLine* line) {
  if (!IsSuffix(value)) {
    UsageError(std::string(option) + " needs a SUFFIX that is not empty and " +
               "holds no directory separator, not '" + Escape(value) + "'");
    return false;
  }
  line->backupSuffix = value;
  return true;
}

// --backup's value: a CONTROL word, or a suffix as version 1 took it.
bool StoreBackup(const char* value, CommandLine* line) {
  static constexpr struct {
    const char* name;
    BackupControl control;
  } kControls[] = {
      {"none", BackupControl::kNone},         {"off", BackupControl::kNone},
      {"numbered", BackupControl::kNumbered}, {"t", BackupControl::kNumbered},
      {"existing", BackupControl::kExisting}, {"nil", BackupControl::kExisting},
      {"simple", BackupControl::kSimple},     {"never", BackupControl::kSimple},
  };
  if (value == nullptr) {
    line->backup = BackupControl::kSimple;
    return true;
  }
  for (const auto& control : kControls) {
    if (std::strcmp(value, control.name) == 0) {
      line->backup = control.control;
      return true;
    }
  }
  if (value[0] == '\0') {
    UsageError("--backup= needs a CONTROL or a SUFFIX that is not empty");
    return false;
  }
  if (!StoreSuffix(value, "--backup=", line)) return false;
  std::fprintf(stderr,
               "addline: warning: --backup=%s is taken as the backup suffix; "
               "--backup takes none, numbered, existing or simple, and -S "
               "the suffix\n",
               Escape(value).c_str());
  line->backup = BackupControl::kSimple;
  return true;
}

// --mode: octal permission bits, 07777 at the most.
bool StoreMode(const char* value, CommandLine* line) {
  const std::string_view mode = value;
  if (!HasPosixOwners()) {
    UsageError(
        "--mode is for POSIX permission bits, which Windows files do "
        "not have");
    return false;
  }
  if (mode.empty() || mode.size() > 5 ||
      mode.find_first_not_of("01234567") != std::string_view::npos ||
      std::strtoul(value, nullptr, 8) > 07777) {
    UsageError(
        "--mode takes the permission bits in octal, such as 0640, "
        "not '" +
        Escape(value) + "'");
    return false;
  }
  line->newFile.mode = static_cast<uint32_t>(std::strtoul(value, nullptr, 8));
  return true;
}

// --owner and --group: a name, or a number.
bool StoreOwner(bool owner, const char* value, CommandLine* line) {
  const char* option = owner ? "--owner" : "--group";
  if (!HasPosixOwners()) {
    UsageError(std::string(option) +
               " is for POSIX owners, which Windows files do not have");
    return false;
  }
  uint32_t id = 0;
  if (!(owner ? UserNumber(value, &id) : GroupNumber(value, &id))) {
    UsageError(std::string(option) + " takes a " + (owner ? "user" : "group") +
               " of this system, by name or number, not '" + Escape(value) +
               "'");
    return false;
  }
  (owner ? line->newFile.owner : line->newFile.group) = id;
  return true;
}

// Stores one option's value; false (with a usage error printed) for a value
// it does not take.
bool Store(OptionId id, const char* value, CommandLine* line) {
  switch (id) {
    case kSectionBegin:
      line->sectionBegin = value;
      return true;
    case kSectionEnd:
      line->sectionEnd = value;
      return true;
    case kIni:
      if (value[0] == '\0') {
        UsageError("--ini needs a SECTION name that is not empty");
        return false;
      }
      line->iniSection = value;
      line->ini = true;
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
      return StoreBackup(value, line);
    case kSuffix:
      return StoreSuffix(value, "-S", line);
    case kValidate:
      line->validate = value;
      if (!SplitCommand(value, &line->validateWords) ||
          line->validateWords.empty()) {
        UsageError("--validate needs a CMD of words, its quotes closed, not '" +
                   Escape(value) + "'");
        return false;
      }
      for (const std::string& word : line->validateWords) {
        if (word.find("%s") != std::string::npos) return true;
      }
      UsageError(
          "--validate needs %s in its CMD, for the path of the new "
          "content that CMD checks, not '" +
          Escape(value) + "'");
      return false;
    case kWait:
      if (const std::optional<int> ms = ParseSeconds(value)) {
        line->waitMilliseconds = *ms;
        return true;
      }
      UsageError(
          "--wait takes a plain decimal number of seconds from 0 to 86400, "
          "not '" +
          Escape(value) + "'");
      return false;
    case kAfter:
      line->after = true;
      return true;
    case kRegex:
      line->regex = true;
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
    case kAll:
      line->all = true;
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
    case kMode:
      return StoreMode(value, line);
    case kOwner:
    case kGroup:
      return StoreOwner(id == kOwner, value, line);
    case kInPlace:
      line->inPlace = true;
      return true;
    case kNoFollow:
      line->noFollow = true;
      return true;
    case kHelp:
      return true;
  }
  return true;
}

// Applies --escapes to each text; false (with a usage error printed) for a
// malformed escape. A regular expression has escapes of its own and is left
// as it is.
bool UnescapeAll(CommandLine* line) {
  std::vector<std::string*> texts = {&line->sectionBegin, &line->sectionEnd,
                                     &line->iniSection};
  if (!line->regex) texts.push_back(&line->anchor);
  for (std::string& comment : line->comments) texts.push_back(&comment);
  if (line->operands.size() > 1) texts.push_back(&line->operands[1]);
  // Escapes stand for bytes of the ANSI code page: arguments that arrive
  // as UTF-16 and go on as UTF-8 text are turned into that first, exactly or
  // not at all.
  const int arguments = ArgumentCodePage().number();
  const int ansi = addline::Env::Default()->AnsiCodePage().number();
  const bool toAnsi = ArgumentsAreWide() && ansi != addline::kUtf8CodePage;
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

// -E's anchor compiled; false (with a usage error printed) for one that
// does not compile, or for a build without regular expressions.
bool CompilePattern(CommandLine* line) {
  if (!RegexAvailable()) {
    UsageError(
        "-E needs regular expressions, and this addline was built "
        "without them (RE2)");
    return false;
  }
  if (line->anchor.empty()) {
    UsageError("-E needs -a ANCHOR, the regular expression");
    return false;
  }
  // RE2 reads UTF-8.
  std::string pattern = line->anchor;
  const int from = ArgumentCodePage().number();
  if (from != addline::kUtf8CodePage) {
    pattern.clear();
    if (addline::Env::Default()->ConvertText(
            line->anchor, from, addline::kUtf8CodePage, &pattern) != 0) {
      UsageError("-E: the pattern '" + Escape(line->anchor) +
                 "' is not text in the locale's codeset");
      return false;
    }
  }
  std::string why;
  std::unique_ptr<addline::AnchorPattern> compiled =
      CompileAnchorPattern(pattern, line->ignoreCase, line->atLineStart, &why);
  if (compiled == nullptr) {
    UsageError("-E: the pattern '" + Escape(line->anchor) +
               "' is no regular expression that addline takes: " + why);
    return false;
  }
  line->pattern = std::move(compiled);
  return true;
}

}  // namespace

bool SplitCommand(std::string_view command, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words->push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return false;
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == command.size()) return false;
        if (command[i] == '"') break;
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::strchr("\"\\$`", command[i + 1]) != nullptr) {
          ++i;
        }
        word += command[i];
      }
    } else if (c == '\\') {
      if (++i == command.size()) return false;
      word += command[i];
    } else {
      word += c;
    }
  }
  if (inWord) words->push_back(std::move(word));
  return true;
}

bool ParseCommandLine(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, int* status) {
  line->command = command;
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // a missing value is reported as ':'
  for (const OptionEntry& entry : kOptions) {
    if (entry.group != 0 && (entry.group & allowed) == 0) continue;
    longOptions.push_back({entry.name, entry.hasArg, nullptr, entry.id});
    if (entry.shortName != 0) {
      shortOptions += entry.shortName;
      if (entry.hasArg == required_argument) shortOptions += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  *status = kUsageError;
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, shortOptions.c_str(),
                              longOptions.data(), &index);
    if (c == -1) break;
    // The argument that getopt_long just took, for messages.
    const std::string taken = argv[optind - 1];
    if (c == '?') {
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
    if (entry->id == kHelp) {
      std::fputs(UsageText().c_str(), stdout);
      *status = 0;
      return false;
    }
    if (!Store(entry->id, optarg, line)) return false;
  }
  for (int i = optind; i < argc; ++i) line->operands.emplace_back(argv[i]);

  if (line->logKey.empty() != line->logValue.empty()) {
    UsageError("--log-key and --log-value go together");
    return false;
  }
  if (line->diff && !line->dryRun && !line->json) {
    UsageError("--diff needs --dry-run or --json");
    return false;
  }
  if (line->ini && (!line->sectionBegin.empty() || !line->sectionEnd.empty())) {
    UsageError("--ini names the section itself: it does not go with -b or -e");
    return false;
  }
  // INI files and systemd units comment lines out with either.
  if (line->ini && line->comments.empty()) line->comments = {";", "#"};
  // -S alone asks for the backup that its suffix names.
  if (!line->backup && line->backupSuffix != ".bak") {
    line->backup = BackupControl::kSimple;
  }
  if (line->escapes && !UnescapeAll(line)) return false;
  if (line->ini) line->sectionBegin = line->iniSection;
  if (line->newFile.any() && !line->create) {
    UsageError(
        "--mode, --owner and --group are for the file that --create makes");
    return false;
  }
  if (line->command == "set" && line->anchor.empty()) {
    UsageError("set needs -a ANCHOR, which names the line to replace");
    return false;
  }
  if (line->regex && !CompilePattern(line)) return false;
  *status = 0;
  return true;
}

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
  if (line.eol == EolChoice::kAuto) flags |= ADDLINE_EOL_AUTO;
  if (line.unmarkedCodePage == addline::kUtf8CodePage) flags |= ADDLINE_UTF8;
  // ADDLINE_LOG_FIRST is what insert, set and remove always do with
  // --log-key: the edit prepares its records before the file is replaced.
  return flags;
}

addline::EditOptions EditOptionsFor(const CommandLine& line) {
  // The options that the extended exports have are those flags, with one
  // meaning each; the rest are the tool's own.
  addline::EditOptions options;
  // CallFlagsFor sets known flags only, which never fail.
  static_cast<void>(
      addline::EditOptionsFromFlags(CallFlagsFor(line), &options));
  if (line.eol == EolChoice::kLf) options.match.eol = addline::Eol::kLf;
  for (size_t i = 1; i < line.comments.size(); ++i) {
    options.match.moreCommentMarkers.push_back(line.comments[i]);
  }
  options.unmarkedCodePage = line.unmarkedCodePage != 0
                                 ? line.unmarkedCodePage
                                 : DefaultUnmarkedCodePage();
  // What a file of this system expects: its own line break where the file
  // has none to copy, and a line break at the end.
  options.eolWithoutBreaks = NativeLineBreak();
  options.breakAfterLastLine = true;
  options.iniSection = line.ini;
  options.inPlace = line.inPlace;
  options.dryRun = line.dryRun;
  options.missingFileIsEmpty = line.previewMissingFile;
  if (line.backup == BackupControl::kSimple) {
    options.backupSuffix = line.backupSuffix;
  }
  return options;
}

}  // namespace addline_tool
