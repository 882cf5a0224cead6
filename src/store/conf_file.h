// Moving the configuration file between disk and memory.
#ifndef ADDLINE_STORE_CONF_FILE_H_
#define ADDLINE_STORE_CONF_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline {

// The temporary file beside `path`: the path exactly as given, plus ".temp";
// when that would make the file name longer than a name may be, or the path
// longer than `longestPath`, a shorter name in the same directory that only
// this file name gives. With a nonzero `salt`, another name of the same
// shape, "<start of the name>~<digits>.temp", that the salt picks: the name
// to try when the first one is taken by something that is not this call's.
std::string TempPathFor(const std::string& path, size_t longestPath = SIZE_MAX,
                        uint64_t salt = 0);

// A loaded file: one buffer of exactly the file's size from
// Env::NewTextMemory, which, unlike a string, is not filled with zeros
// before the file's bytes are read into it, and which the file's bytes fill
// in one pass.
class FileText {
 public:
  std::string_view view() const {
    return {memory_ != nullptr ? memory_->data() : nullptr, size_};
  }

 private:
  template <typename Claim>
  friend bool LoadText(Env&, FileText*, Claim, SysError*,
                       std::unique_ptr<FileClaim>*);
  std::unique_ptr<TextMemory> memory_;
  size_t size_ = 0;
};

// Claims the file at `path` and loads it whole, byte for byte, into `text`.
// With `claim`, the claim is handed over for the replacement that follows
// (the caller ends it once that is done); otherwise it ends with the load.
// Fails when the file is claimed by another call (the "in use" error), cannot
// be opened, measured or read whole (a file that another program cuts short
// during the read gives ErrorKind::kChanged), when it is larger than 2^31 - 1
// bytes, or when there is no memory for it; `text` and `claim` are then
// unchanged, nothing stays claimed and *error tells why.
[[nodiscard]] bool ReadConfFile(Env& env, FileText* text,
                                const std::string& path, SysError* error,
                                std::unique_ptr<FileClaim>* claim = nullptr);
// The same for the file at `location`, which `env` found (Env::ClaimFileAt):
// nothing looks its path up again.
[[nodiscard]] bool ReadConfFile(Env& env, FileText* text,
                                const FileLocation& location, SysError* error,
                                std::unique_ptr<FileClaim>* claim = nullptr);
[[nodiscard]] bool ReadConfFile(Env& env, std::string* text,
                                const std::string& path, SysError* error);
[[nodiscard]] bool ReadConfFile(Env& env, std::string* text,
                                const FileLocation& location, SysError* error);

// A check of a file's new content before it replaces the file (--validate):
// called with the path of the temporary file that holds the new content,
// written, flushed and closed, in the file's directory (`path`'s directory
// followed by the file's name), or where another user may change a
// directory on that way, a path that reaches the file itself through
// `passedDescriptor`, which the program that checks it must be given
// (FileClaim::PathForProgram, Env::RunProgram); true lets it replace the
// file.
using NewContentCheck =
    std::function<bool(const std::string& tempPath, int passedDescriptor)>;

// What a NewContentCheck made of the new content.
enum class ContentVerdict {
  kAccepted,
  kRefused,         // the check returned false
  kChangedByCheck,  // the check changed the temporary file's content
};

// For a file that cannot be replaced because it is a mount point: whether
// it may be rewritten in place instead (FileClaim::Rewrite, not atomic), and
// whether that was tried.
struct InPlaceRewrite {
  bool allowed = false;
  bool tried = false;
};

// Makes the claimed file at `path` hold exactly the concatenation of
// `pieces`: written to a new file beside it that this call creates for
// itself (TempPathFor's name, or another one when that is taken: whatever
// is at a taken name stays exactly as it is), which takes the old file's
// owner, group, permissions, ACL and extended attributes, flushed,
// measured, closed, and only then put in the old file's place in one step,
// unless the file has changed since it was claimed (ErrorKind::kChanged).
// With `check`, the new file is checked before it is put in place, and read
// back afterwards through the claim: a content, mode, owner or group that
// the check changed, or another file put at its name, is refused as well. On
// any failure the new file is gone, the configuration file is untouched and
// *error tells why; a refusal by the check leaves *error 0 and says in *verdict
// what it was. A file that is a mount point (ErrorKind::kMountPoint) is, with
// `inPlace` allowing it, rewritten in place from the new file instead
// (inPlace->tried); a failure of that rewrite may leave it partly rewritten.
[[nodiscard]] bool ReplaceConfFile(
    Env& env, FileClaim& claim, std::initializer_list<std::string_view> pieces,
    const std::string& path, SysError* error, const NewContentCheck& check = {},
    ContentVerdict* verdict = nullptr, InPlaceRewrite* inPlace = nullptr);

// Runs `check` on the new content as ReplaceConfFile would, and removes the
// temporary file again: the file is never replaced. True when the check
// accepted it (*verdict kAccepted); false with *error 0 for a refusal, or
// with the system's error when the temporary file could not be written.
[[nodiscard]] bool CheckNewContent(
    Env& env, FileClaim& claim, std::initializer_list<std::string_view> pieces,
    const std::string& path, const NewContentCheck& check, SysError* error,
    ContentVerdict* verdict);

// Makes `backupPath`, a path beside the claimed file, hold the old content
// of that file, whose text is `oldText`, in one step: a second name of the
// file where the file system allows it (the replacement of the file then
// leaves the old content under that name alone), a copy with the file's
// metadata otherwise. An earlier file at `backupPath` gives way; a file at
// its temporary name stays as it is. The claimed file itself is never
// written; on failure *error tells why.
[[nodiscard]] bool BackUpConfFile(Env& env, FileClaim& claim,
                                  std::string_view oldText,
                                  const std::string& backupPath,
                                  SysError* error);

}  // namespace addline

#endif  // ADDLINE_STORE_CONF_FILE_H_
