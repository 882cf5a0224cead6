#include "cli.h"

#include <cstdio>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "addline.h"
#include "result_codes.h"
#include "last_error.h"
#include "text_format.h"

namespace addline_tool {

const char kUsage[] =
    "usage: addline insert [options] FILE LINE\n"
    "       addline remove [options] FILE LINE\n"
    "       addline undo --log-key KEY --log-value NAME\n"
    "       addline log --log-key KEY --log-value NAME [--json]\n"
    "       addline --help | --version\n"
    "\n"
    "Commands:\n"
    "  insert  insert LINE into the CR LF text file FILE\n"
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
    "  -a, --anchor TEXT         insert next to the line holding TEXT\n"
    "  -A, --after               after the last anchor line (or at the "
    "section\n"
    "                            end) instead of before the first one (or "
    "at\n"
    "                            the section start)\n"
    "  -c, --comment TEXT        TEXT starts a comment that searches skip\n"
    "                            (default: no comments)\n"
    "  -x, --escapes             \\r \\n \\t \\\\ \\xHH in LINE and the texts "
    "stand\n"
    "                            for those bytes\n"
    "  -n, --dry-run             print the new content of FILE and change "
    "nothing\n"
    "      --diff                with --dry-run: print a unified diff "
    "instead\n"
    "      --log-key KEY         the change log is the value NAME under\n"
    "      --log-value NAME      HKEY_LOCAL_MACHINE\\KEY; insert appends a "
    "record\n"
    "      --json                log: print the records as JSON\n"
    "  -h, --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "insert takes every option but --json; remove takes -b, -e, -c and -x.\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments, 2 FILE not readable, 3 FILE not\n"
    "replaced, 4 section begin not found, 5 section end not found, 6 change\n"
    "log not appended, read or rewritten, 7 LINE not found in the section,\n"
    "8 change log malformed; 64 a usage error.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n%s", message.c_str(),
               "Try 'addline --help' for more information.\n");
  return kUsageError;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n", message.c_str());
}

bool WriteStdout(std::string_view bytes) {
#ifdef _WIN32
  // The file's CR LF line breaks must reach the output as they are.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

int ParseOptions(int argc, char** argv, std::span<const TextOption> texts,
                 std::span<const FlagOption> flags,
                 std::vector<std::string>* operands) {
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      operands->emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    bool matched = false;
    for (const FlagOption& flag : flags) {
      if (arg == flag.longName ||
          (flag.shortName != nullptr && arg == flag.shortName)) {
        *flag.target = true;
        matched = true;
        break;
      }
    }
    for (const TextOption& option : texts) {
      if (matched) break;
      const std::string_view longName = option.longName;
      std::string_view value;
      if (arg == longName ||
          (option.shortName != nullptr && arg == option.shortName)) {
        if (i + 1 >= argc) {
          return UsageError("option " + std::string(arg) + " needs a value");
        }
        value = argv[++i];
      } else if (arg.size() > longName.size() &&
                 arg.substr(0, longName.size()) == longName &&
                 arg[longName.size()] == '=') {
        value = arg.substr(longName.size() + 1);
      } else {
        continue;
      }
      *option.target = std::string(value);
      matched = true;
    }
    if (!matched) return UsageError("unknown option " + std::string(arg));
  }
  return 0;
}

int ParseChangeLogOptions(const char* command, int argc, char** argv,
                          std::string* logKey, std::string* logValue,
                          bool* json) {
  const TextOption texts[] = {{nullptr, "--log-key", logKey},
                              {nullptr, "--log-value", logValue}};
  std::vector<FlagOption> flags;
  if (json != nullptr) flags.push_back({nullptr, "--json", json});
  std::vector<std::string> operands;
  if (const int status = ParseOptions(argc, argv, texts, flags, &operands)) {
    return status;
  }
  if (!operands.empty()) {
    return UsageError(std::string(command) + " takes no operands");
  }
  if (logKey->empty() || logValue->empty()) {
    return UsageError(std::string(command) +
                      " needs --log-key and --log-value");
  }
  return 0;
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 ||
        std::strcmp(argv[i], "--help") == 0) {
      return true;
    }
  }
  return false;
}

bool UnescapeAll(std::span<std::string* const> texts) {
  for (std::string* text : texts) {
    std::optional<std::string> unescaped = Unescape(*text);
    if (!unescaped) {
      UsageError("bad escape in '" + *text + "'");
      return false;
    }
    *text = std::move(*unescaped);
  }
  return true;
}

std::string WithReason(std::string message, const addline::SysError* error) {
  if (error != nullptr) addline::Env::Default()->SetLastError(*error);
  const std::string reason = DescribeLastError();
  if (!reason.empty()) message += ": " + reason;
  return message;
}

std::string ChangeLogName(std::string_view logKey, std::string_view logValue) {
  return "HKEY_LOCAL_MACHINE\\" + Escape(logKey) + " value " + Escape(logValue);
}

std::string DescribeFileResult(int result, const FileOperation& operation,
                               const addline::SysError* error) {
  const std::string file = Escape(operation.file);
  switch (result) {
    case ADDLINE_OK:
      return std::string();
    case ADDLINE_BAD_ARGUMENT:
      return "FILE and LINE must not be empty";
    case ADDLINE_READ_FAILED:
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
    default:
      return "unexpected result " + std::to_string(result);
  }
}

}  // namespace addline_tool
