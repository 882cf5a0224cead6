// The addline command-line tool: a thin host of the library's export.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addline.h"
#include "last_error.h"

#ifndef ADDLINE_VERSION
#define ADDLINE_VERSION "unknown"
#endif

namespace {

constexpr int kUsageError = 64;

constexpr const char* kUsage =
    "usage: addline insert [options] FILE LINE\n"
    "\n"
    "Inserts LINE into the CR LF text file FILE.\n"
    "\n"
    "  -b, --section-begin TEXT  the section starts after the line holding "
    "TEXT\n"
    "  -e, --section-end TEXT    the section ends before the line holding "
    "TEXT\n"
    "  -a, --anchor TEXT         insert next to the line holding TEXT\n"
    "  -A, --after               after the last anchor line (or at the "
    "section\n"
    "                            end) instead of before the first one (or at\n"
    "                            the section start)\n"
    "  -c, --comment TEXT        TEXT starts a comment that searches skip\n"
    "                            (default: no comments)\n"
    "      --log-key KEY         append a change-log record to the value\n"
    "      --log-value NAME      NAME under HKEY_LOCAL_MACHINE\\KEY\n"
    "  -x, --escapes             \\r \\n \\t \\\\ \\xHH in LINE and the texts "
    "stand\n"
    "                            for those bytes\n"
    "  -h, --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "The exit status is the library's result code: 0 done, 1 bad arguments,\n"
    "2 FILE not readable, 3 FILE not replaced, 4 section begin not found,\n"
    "5 section end not found, 6 change log not appended; 64 a usage error.\n";

struct InsertOptions {
  std::string sectionBegin, sectionEnd, anchor, comment, logKey, logValue;
  bool after = false;
  bool escapes = false;
  std::vector<std::string> operands;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "addline: %s\n%s", message.c_str(),
               "Try 'addline --help' for more information.\n");
  return kUsageError;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces the escapes of --escapes; nullopt for a malformed one or for
// \x00, which a NUL-terminated string cannot carry.
std::optional<std::string> Unescape(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return std::nullopt;
    switch (in[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = HexDigit(in[i + 1]);
        const int lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Parses the arguments of `insert`; returns 0, or the exit status to stop
// with.
int ParseInsert(int argc, char** argv, InsertOptions* options) {
  struct ValueOption {
    const char* shortName;
    const char* longName;
    std::string* target;
  };
  const ValueOption valueOptions[] = {
      {"-b", "--section-begin", &options->sectionBegin},
      {"-e", "--section-end", &options->sectionEnd},
      {"-a", "--anchor", &options->anchor},
      {"-c", "--comment", &options->comment},
      {nullptr, "--log-key", &options->logKey},
      {nullptr, "--log-value", &options->logValue},
  };
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      options->operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    if (arg == "-A" || arg == "--after") {
      options->after = true;
      continue;
    }
    if (arg == "-x" || arg == "--escapes") {
      options->escapes = true;
      continue;
    }
    bool matched = false;
    for (const ValueOption& option : valueOptions) {
      const std::string_view longName = option.longName;
      std::optional<std::string_view> value;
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
      *option.target = std::string(*value);
      matched = true;
      break;
    }
    if (!matched) return UsageError("unknown option " + std::string(arg));
  }
  if (options->operands.size() != 2) {
    return UsageError("insert takes FILE and LINE");
  }
  if (options->escapes) {
    for (std::string* text :
         {&options->operands[1], &options->sectionBegin, &options->sectionEnd,
          &options->anchor, &options->comment}) {
      std::optional<std::string> unescaped = Unescape(*text);
      if (!unescaped) return UsageError("bad escape in '" + *text + "'");
      *text = std::move(*unescaped);
    }
  }
  return 0;
}

std::string WithReason(std::string message) {
  const std::string reason = addline_tool::DescribeLastError();
  if (!reason.empty()) message += ": " + reason;
  return message;
}

int RunInsert(int argc, char** argv) {
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 ||
        std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  InsertOptions options;
  if (const int status = ParseInsert(argc, argv, &options)) return status;
  const std::string& file = options.operands[0];
  const std::string& line = options.operands[1];
  const int result = AddLineToConfFile(
      file.c_str(), line.c_str(), options.logKey.c_str(),
      options.sectionBegin.c_str(), options.sectionEnd.c_str(),
      options.anchor.c_str(), options.after ? 1 : 0, options.comment.c_str(),
      options.logValue.c_str());
  std::string message;
  switch (result) {
    case ADDLINE_OK:
      return 0;
    case ADDLINE_BAD_ARGUMENT:
      message = "FILE and LINE must not be empty";
      break;
    case ADDLINE_READ_FAILED:
      message = WithReason("cannot read " + file);
      break;
    case ADDLINE_WRITE_FAILED:
      message =
          WithReason("cannot replace " + file + " (it keeps its old content)");
      break;
    case ADDLINE_NO_SECTION_BEGIN:
      message =
          "section begin '" + options.sectionBegin + "' not found in " + file;
      break;
    case ADDLINE_NO_SECTION_END:
      message = "section end '" + options.sectionEnd +
                "' not found after the section begin in " + file;
      break;
    case ADDLINE_LOG_FAILED:
      message = WithReason(file +
                           " was changed, but no change-log record could be "
                           "appended to HKEY_LOCAL_MACHINE\\" +
                           options.logKey + " " + options.logValue);
      break;
    default:
      message = "unexpected result " + std::to_string(result);
      break;
  }
  std::fprintf(stderr, "addline: %s\n", message.c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("a command is needed");
  const std::string_view command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("addline %s\n", ADDLINE_VERSION);
    return 0;
  }
  if (command == "insert") return RunInsert(argc - 2, argv + 2);
  return UsageError("unknown command '" + std::string(command) + "'");
}
