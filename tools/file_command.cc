#include "file_command.h"

#include <chrono>
#include <string>
#include <utility>

#include "addline.h"
#include "messages.h"
#include "output.h"
#include "platform.h"
#include "text_format.h"

namespace addline_tool {

namespace {

// FILE as an absolute name for the outcome of a call that could not locate
// it: the current directory put in front. An empty FILE stays empty.
std::string AbsoluteName(const std::string& file) {
  std::string absolute;
  return !file.empty() && MakeAbsolute(file, &absolute) == 0 ? absolute : file;
}

// Locates FILE by the command line's rule (links followed unless
// --no-follow) into *target.
addline::SysError Locate(addline::Env& env, const CommandLine& line,
                         FileTarget* target, std::string* unsafeStep) {
  std::unique_ptr<addline::FileLocation> location;
  if (const addline::SysError error = env.LocateFile(
          line.operands[0],
          line.noFollow ? addline::LastLink::kKeep : addline::LastLink::kFollow,
          &location, unsafeStep)) {
    return error;
  }
  target->path = location->path();
  target->location = std::move(location);
  return 0;
}

// How often a call that --wait lets wait tries again.
constexpr int kPollMilliseconds = 50;

// Locate, walked again while a directory on the way moves under the walk
// (the "changed" error), for as long as --wait allows.
addline::SysError LocateWaiting(addline::Env& env, const CommandLine& line,
                                FileTarget* target, std::string* unsafeStep) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(line.waitMilliseconds);
  addline::SysError error = Locate(env, line, target, unsafeStep);
  while (error == env.ErrorCode(addline::ErrorKind::kChanged) &&
         std::chrono::steady_clock::now() < deadline) {
    SleepFor(kPollMilliseconds);
    error = Locate(env, line, target, unsafeStep);
  }
  return error;
}

// The message for a file that could not be read, with the step of its path
// that was not safe to follow when that was why.
std::string ReadFailure(int result, const FileOperation& operation,
                        addline::SysError error,
                        const std::string& unsafeStep) {
  std::string message = DescribeFileResult(result, operation, error);
  if (error == addline::Env::ErrorCode(addline::ErrorKind::kUnsafePath) &&
      !unsafeStep.empty()) {
    message += ": " + unsafeStep +
               " (a directory or link of another user may lead only to "
               "what that user owns)";
  }
  return message;
}

// Whether a walk to `file` that failed with `error` found no directory to
// create the file in, rather than a dangling link at its name (which --create
// does not create behind).
bool NoDirectoryFor(addline::Env& env, const std::string& file,
                    addline::SysError error) {
  if (error == env.ErrorCode(addline::ErrorKind::kUnsafePath)) return false;
  std::unique_ptr<addline::FileLocation> kept;
  std::string unsafeStep;
  return env.LocateFile(file, addline::LastLink::kKeep, &kept, &unsafeStep) !=
         0;
}

}  // namespace

bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* parsed, FileTarget* target,
                      int* status) {
  if (!ParseCommandLine(command, allowed, argc, argv, parsed, status)) {
    return false;
  }
  CommandLine& line = *parsed;
  if (line.operands.size() != 2) {
    *status = UsageError(std::string(command) + " takes FILE and LINE");
    return false;
  }
  const std::string& file = line.operands[0];
  const FileOperation operation{file, line.operands[1], {}, {}};
  addline::Env& env = *addline::Env::Default();
  std::string unsafeStep;
  *status = ADDLINE_BAD_ARGUMENT;
  if (file.empty() || operation.line.empty()) {
    PrintError(DescribeFileResult(*status, operation, 0));
  } else if (const addline::SysError error =
                 LocateWaiting(env, line, target, &unsafeStep)) {
    *status = ADDLINE_READ_FAILED;
    PrintError(line.create && NoDirectoryFor(env, file, error)
                   ? WithReason("cannot create " + Escape(file), error)
                   : ReadFailure(*status, operation, error, unsafeStep));
  } else if (!line.create) {
    // A file that is not there fails the claim with the system's reason.
    *status = 0;
    return true;
  } else if (line.dryRun && !target->location->found()) {
    // A dry run creates nothing: the file that --create would make is
    // shown as the empty file it would be.
    line.previewMissingFile = true;
    *status = 0;
    return true;
  } else {
    // Made in the directory that the walk found, through its descriptor; a
    // name that something took since is left alone, and what it is decides
    // the edit. A file that is there already is taken only where nobody
    // else may have put it (the platform's CreateMissingFile decides).
    bool made = false;
    if (const addline::SysError failed =
            env.CreateMissingFile(*target->location, &made)) {
      *status = ADDLINE_READ_FAILED;
      PrintError(WithReason("cannot create " + Escape(file), failed));
    } else {
      if (made) target->created = target->location;
      *status = 0;
      return true;
    }
  }
  if (line.json) {
    Finish(line,
           {*status, false,
            target->location != nullptr ? target->path : AbsoluteName(file), 0,
            0});
  }
  return false;
}

int RunFileEdit(const CommandLine& line, FileTarget* target,
                const std::function<int()>& check, const FileEditCall& edit) {
  addline::Env& env = *addline::Env::Default();
  const auto takeBack = [&] {
    if (target->created != nullptr) env.RemoveCreatedFile(*target->created);
  };
  if (const int result = check()) {
    takeBack();
    return Finish(line, {result, false, target->path, 0, 0});
  }
  addline::EditOptions options = EditOptionsFor(line);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(line.waitMilliseconds);
  addline::EditReport report;
  addline::SysError error = 0;
  std::string unsafeStep;
  const auto attempt = [&] {
    options.location = target->location.get();
    return edit(env, options, target->path, &report, &error);
  };
  int result = attempt();
  const addline::SysError inUse = env.ErrorCode(addline::ErrorKind::kInUse);
  const addline::SysError changed = env.ErrorCode(addline::ErrorKind::kChanged);
  // A file in use, or changed by another program during the call (which
  // then replaced nothing), is tried again on what is there by then, found
  // by a walk of its own: what the path leads to may have changed, and the
  // rule for what it may lead to has not.
  while (result == ADDLINE_READ_FAILED &&
         (error == inUse || error == changed) &&
         std::chrono::steady_clock::now() < deadline) {
    SleepFor(kPollMilliseconds);
    error = Locate(env, line, target, &unsafeStep);
    result = error == 0 ? attempt() : ADDLINE_READ_FAILED;
  }
  const std::string& file = target->path;
  if (result == ADDLINE_LOG_FAILED) {
    PrintError(
        report.changed
            ? Escape(file) + " was changed, but " +
                  ChangeLogFailure("its record could not be put in place in",
                                   line.logKey, line.logValue, error)
            : Escape(file) + " was not changed: " +
                  ChangeLogFailure("no change-log record could be appended to",
                                   line.logKey, line.logValue, error));
  } else if (result == ADDLINE_WRITE_FAILED &&
             error == env.ErrorCode(addline::ErrorKind::kNotRestored)) {
    PrintError(Escape(file) +
               " holds the new content, but another program that was "
               "waiting to write it during the call writes the old file "
               "instead, which could not be put back: that program's change "
               "is not in " +
               Escape(file));
  } else if (result == ADDLINE_WRITE_FAILED && line.backupSuffix) {
    PrintError(WithReason("cannot back up " + Escape(file) + " as " +
                              Escape(file + *line.backupSuffix) +
                              " or replace it (it keeps its old content)",
                          error));
  } else if (result != ADDLINE_OK) {
    PrintError(ReadFailure(
        result,
        {file, line.operands[1], line.sectionBegin, line.sectionEnd, &report},
        error, unsafeStep));
  }
  // All or nothing: a file that this call created and then could not put
  // the line into goes again. One that holds content now is no longer the
  // empty file made here, and stays.
  if (result != ADDLINE_OK) takeBack();
  return Finish(line,
                {result, report.changed, file, report.offset, report.encoding});
}

}  // namespace addline_tool
