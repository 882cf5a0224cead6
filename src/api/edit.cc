#include "api/edit.h"

#include <new>

#include "addline.h"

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
  if (!ReadConfFile(env_, &text_, path_, error, &claim_)) {
    return ADDLINE_READ_FAILED;
  }
  return ADDLINE_OK;
}

int ConfFileEdit::Replace(const Edit& edit, const EditOptions& options,
                          SysError* error) {
  *error = 0;
  if (!options.backupSuffix.empty()) {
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
  return Replace(edit, error);
}

int ConfFileEdit::Replace(const Edit& edit, SysError* error) {
  *error = 0;
  const std::string_view text = text_.view();
  const bool replaced =
      ReplaceConfFile(env_, *claim_,
                      {text.substr(0, edit.offset), edit.inserted,
                       text.substr(edit.offset + edit.removed)},
                      path_, error);
  claim_.reset();
  return replaced ? ADDLINE_OK : ReplacementFailure(*error);
}

int ConfFileEdit::PlanningOutOfMemory(SysError* error) const {
  *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
  return ADDLINE_WRITE_FAILED;
}

}  // namespace addline
