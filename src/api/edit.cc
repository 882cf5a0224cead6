#include "api/edit.h"

#include <new>

#include "addline.h"
#include "store/change_log.h"

namespace addline {
namespace {

// The result of a backup or replacement that failed with `error`. A file
// that another program changed during the call was never replaced: it holds
// what that program made of it, and a new call starts from there.
int ReplacementFailure(SysError error) {
  return error == Env::ErrorCode(ErrorKind::kChanged) ? ADDLINE_READ_FAILED
                                                      : ADDLINE_WRITE_FAILED;
}

}  // namespace

MatchOptions EditOptions::MatchFor(std::string_view text,
                                   const CodePage& cp) const {
  MatchOptions options = match;
  if (eolFromText) {
    options.eol = DetectEol(text, cp);
  } else if (lfTextAsLf && HoldsOnlyLfBreaks(text, cp)) {
    options.eol = Eol::kLf;
  }
  return options;
}

bool EnvNameOf(Env& env, std::string_view text, const CodePage& cp,
               std::string* name, SysError* error) {
  const int target = env.PathCodePage();
  name->clear();
  if (target == 0 || target == cp.number()) {
    name->assign(text);
    return true;
  }
  *error = text.empty() ? 0 : env.ConvertText(text, cp.number(), target, name);
  return *error == 0;
}

int ConfFileEdit::Load(std::string_view path, SysError* error) {
  return Load(path, nullptr, error);
}

int ConfFileEdit::Load(std::string_view path, const FileLocation* location,
                       SysError* error) {
  *error = 0;
  // Exhausted memory is the one failure that arrives as an exception; each
  // phase turns it into its own result, so that the code always tells what
  // is on disk.
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
    return ADDLINE_READ_FAILED;
  }
  const bool loaded =
      location != nullptr
          ? ReadConfFile(env_, &text_, *location, error, &claim_)
          : ReadConfFile(env_, &text_, path_, error, &claim_);
  return loaded ? ADDLINE_OK : ADDLINE_READ_FAILED;
}

int ConfFileEdit::Replace(const Edit& edit, const EditOptions& options,
                          SysError* error) {
  *error = 0;
  if (!options.backupSuffix.empty()) {
    // The backup is a name beside the file: a suffix with a separator would
    // make it a name somewhere else ("/../passwd").
    if (options.backupSuffix.find_first_of(kPathSeparators) !=
        std::string_view::npos) {
      claim_.reset();
      *error = env_.ErrorCode(ErrorKind::kBadArgument);
      return ADDLINE_WRITE_FAILED;
    }
    bool backedUp = false;
    try {
      backedUp =
          BackUpConfFile(env_, *claim_, text_.view(),
                         path_ + std::string(options.backupSuffix), error);
    } catch (const std::bad_alloc&) {
      *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
    }
    if (!backedUp) {
      claim_.reset();
      return ReplacementFailure(*error);
    }
  }
  const int result = Replace(edit, error);
  // The change log's prepared value goes in once the file holds the new
  // content, whatever else the replacement reported.
  if (replaced_ && options.changeLog != nullptr &&
      options.changeLog->prepared()) {
    SysError commitError = 0;
    if (!options.changeLog->Commit(&commitError)) {
      *error = commitError;
      return ADDLINE_LOG_FAILED;
    }
  }
  return result;
}

int ConfFileEdit::Replace(const Edit& edit, SysError* error) {
  *error = 0;
  const std::string_view text = text_.view();
  const bool done = ReplaceConfFile(env_, *claim_,
                                    {text.substr(0, edit.offset), edit.inserted,
                                     text.substr(edit.offset + edit.removed)},
                                    path_, error);
  claim_.reset();
  replaced_ = done || *error == env_.ErrorCode(ErrorKind::kNotRestored);
  return done ? ADDLINE_OK : ReplacementFailure(*error);
}

int ConfFileEdit::PlanningOutOfMemory(SysError* error) const {
  *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
  return ADDLINE_WRITE_FAILED;
}

}  // namespace addline
