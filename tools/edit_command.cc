/*
 * Insert, set and remove share one path here: the command line is parsed into a request, and
 * RunFileEdit is given a closure that performs the edit on the file it is called with. The closure
 * attaches hooks to the edit options for checking the new content, choosing a backup suffix and
 * showing the change. Those hooks report back through local variables of RunEditCommand, which the
 * failure message, the JSON output and the final result read afterwards. The variables therefore
 * have to outlive the RunFileEdit call.
 */
#include "edit_command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "addline.h"
#include "api/insertion.h"
#include "file_command.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "removal/removal.h"
#include "result_codes.h"
#include "text_format.h"

namespace addline_tool {
namespace {

// What --validate's CMD made of the new content, in the last try.
struct Validation {
  // Means something only while error is 0; DescribeValidation looks at error first.
  int status = 0;               // its exit status
  addline::SysError error = 0;  // why it could not be run
};

// CMD's words with every %s replaced by the path of the new content.
std::vector<std::string> ValidateArgv(const CommandLine& line,
                                      const std::string& tempPath) {
  std::vector<std::string> argv;
  for (const std::string& word : line.validateWords) {
    std::string arg;
    // The replacement works inside words that are already split, so a path with spaces stays
    // within one argument. With the path /t/x, "in=%s" becomes "in=/t/x". There is no escape for
    // the marker: "%%s" gives "%/t/x". At the last character compare sees just that one, so a
    // trailing "%" is copied as it is.
    for (size_t i = 0; i < word.size(); ++i) {
      if (word.compare(i, 2, "%s") == 0) {
        arg += tempPath;
        ++i;
      } else {
        arg += word[i];
      }
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

std::string DescribeValidation(const CommandLine& line, const std::string& file,
                               const Validation& validation,
                               const addline::EditReport& report) {
  const std::string command = "--validate '" + Escape(line.validate) + "'";
  const std::string unchanged = "; " + Escape(file) + " was not changed";
  // Tested before the exit status, because a command that altered the content may still have
  // exited with 0, and the last message would then speak of a refusal with status 0.
  if (report.verdict == addline::ContentVerdict::kChangedByCheck) {
    return command +
           " changed the new content that it was to check (its bytes, its "
           "mode, owner or group, or the file at its name)" +
           unchanged;
  }
  if (validation.error != 0) {
    return WithReason(command + " could not be run", validation.error) +
           unchanged;
  }
  // A status above 128 is read as 128 plus a signal number: 137 is reported as signal 9, while 1
  // or 128 is reported as a plain exit status.
  const std::string how =
      validation.status > 128
          ? "was ended by signal " + std::to_string(validation.status - 128)
          : "exited with status " + std::to_string(validation.status);
  return command + " refused the new content of " + Escape(file) + " (it " +
         how + ")" + unchanged;
}

// The suffix of the backup of `path` that --backup numbered or existing
// makes: the next number behind the highest of the numbered backups
// FILE.~N~ in the claimed file's directory, or for existing without a
// numbered backup yet the simple suffix.
addline::SysError BackupSuffixFor(BackupControl control,
                                  const std::string& suffix,
                                  addline::FileClaim& claim,
                                  const std::string& path,
                                  std::string* chosen) {
  // For /etc/hosts this is "hosts.~". A path without a separator is used whole, since npos + 1
  // wraps to 0.
  const std::string prefix =
      path.substr(path.find_last_of(addline::kPathSeparators) + 1) + ".~";
  std::vector<std::string> names;
  if (const addline::SysError error = claim.ListBeside(prefix, &names)) {
    return error;
  }
  // Remains 0 when no name below counts as a numbered backup. Gaps are not filled: with .~1~ and
  // .~7~ present the next suffix is .~8~, and with none kNumbered starts at .~1~.
  unsigned long highest = 0;
  for (const std::string& name : names) {
    // The length leaves room for at least one character between the prefix and the closing "~", so
    // the subtraction below cannot wrap and number[0] exists.
    if (name.size() < prefix.size() + 2 || name.back() != '~') continue;
    const std::string number =
        name.substr(prefix.size(), name.size() - prefix.size() - 1);
    // Names such as .~0~ or .~07~ are not counted. Nine digits at most keep stoul from throwing
    // and highest + 1 within a 32-bit unsigned long.
    if (number[0] == '0' || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    highest = std::max(highest, std::stoul(number));
  }
  *chosen = control == BackupControl::kExisting && highest == 0
                ? suffix
                : ".~" + std::to_string(highest + 1) + "~";
  return 0;
}

int RunEditCommand(addline::EditKind kind, const char* command, unsigned takes,
                   int argc, char** argv) {
  CommandLine line;
  FileTarget target;
  int status = 0;
  if (!ParseFileCommand(command, takes, argc, argv, &line, &target, &status)) {
    return status;
  }
  // Has to come before the request takes its kind and before `removal` is worked out.
  if (kind == addline::EditKind::kRemove && line.all) {
    kind = addline::EditKind::kRemoveAll;
  }
  addline::EditRequest request;
  request.kind = kind;
  // ParseFileCommand has made sure that there are exactly two operands, FILE and LINE.
  request.line = line.operands[1];
  request.sectionBegin = line.sectionBegin;
  request.sectionEnd = line.sectionEnd;
  request.anchor = line.anchor;
  request.insertAfter = line.after;
  request.commentMarker = line.comment();
  request.logKey = line.logKey;
  request.logValue = line.logValue;
  request.namesCodePage = ArgumentCodePage().number();
  request.wideCaller = ArgumentsAreWide();
  request.toolCaller = true;
  const bool removal = kind == addline::EditKind::kRemove ||
                       kind == addline::EditKind::kRemoveAll;

  Validation validation;
  std::string diff;
  // The showEdit hook returns nothing, so a failed write to stdout is remembered here and turned
  // into a result at the end.
  bool printed = true;
  // Each try edits FILE as its walk found it, which the change-log record
  // names.
  const auto edit = [&](addline::Env& env, const addline::EditOptions& given,
                        const std::string& file, addline::EditReport* report,
                        addline::SysError* error) {
    // A copy for each try, because the hooks set below refer to this try's `file` and `report`.
    addline::EditOptions options = given;
    request.confFile = file;
    options.anchorPattern = line.pattern.get();
    if (!line.validateWords.empty()) {
      options.validate = [&](const std::string& tempPath, int passed) {
        // Cleared on each run, so that a later try does not report the status or error of an
        // earlier one.
        validation = Validation();
        validation.error = env.RunProgram(ValidateArgv(line, tempPath), passed,
                                          &validation.status);
        return validation.error == 0 && validation.status == 0;
      };
    }
    // Just these two kinds need the hook, as their suffix depends on which backups already lie
    // beside the file.
    if (line.backup == BackupControl::kNumbered ||
        line.backup == BackupControl::kExisting) {
      options.chooseBackupSuffix = [&](addline::FileClaim& claim,
                                       const std::string& path,
                                       std::string* suffix) {
        return BackupSuffixFor(*line.backup, line.backupSuffix, claim, path,
                               suffix);
      };
    }
    // With --json nothing is printed here: the diff is kept for the outcome. Without --json, an
    // edit that is not a dry run shows nothing.
    options.showEdit = [&, report](std::string_view old,
                                   const addline::Edit& change) {
      if (line.json) {
        if (line.diff) diff = EditDiff(old, change, report->encoding, file);
      } else if (line.dryRun && line.diff) {
        printed = PrintDiff(old, change, report->encoding, file);
      } else if (line.dryRun) {
        // The new content is printed as the three parts that make it up,
        // never built: a dry run costs the read of the file and the write of
        // its bytes.
        printed = WriteStdout({old.substr(0, change.offset), change.inserted,
                               old.substr(change.offset + change.removed)});
      }
    };
    const int result =
        removal ? addline::RemoveLine(env, TextCodePage(line), request, options,
                                      report, error)
                : addline::InsertLine(env, TextCodePage(line), request, options,
                                      report, error);
    // A line that is not there is taken out already.
    return removal && result == addline::kLineNotFound ? ADDLINE_OK : result;
  };
  if (line.previewMissingFile && !line.validateWords.empty()) {
    std::fprintf(stderr,
                 "addline: warning: --validate did not run: %s does not "
                 "exist yet, and a dry run creates nothing to check\n",
                 Escape(target.path).c_str());
  }
  EditOutput output;
  // Hands over the address while the string is still empty; showEdit fills it during RunFileEdit.
  if (line.diff && line.json) output.diff = &diff;
  output.describe = [&](int result, const addline::EditReport& report) {
    return result == addline::kValidationRefused
               ? DescribeValidation(line, target.path, validation, report)
               : std::string();
  };
  const int result = RunFileEdit(line, &target, edit, output);
  // A dry run whose content stdout refused showed nothing.
  return result == ADDLINE_OK && !printed ? ADDLINE_WRITE_FAILED : result;
}

}  // namespace

int RunInsert(int argc, char** argv) {
  return RunEditCommand(addline::EditKind::kInsert, "insert", kInsertTakes,
                        argc, argv);
}

// Accepts the same options as insert; the edit kind alone tells the two apart.
int RunSet(int argc, char** argv) {
  return RunEditCommand(addline::EditKind::kSet, "set", kInsertTakes, argc,
                        argv);
}

int RunRemove(int argc, char** argv) {
  return RunEditCommand(addline::EditKind::kRemove, "remove", kRemoveTakes,
                        argc, argv);
}

}  // namespace addline_tool
