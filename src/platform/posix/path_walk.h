// The one lookup of a path in the POSIX backend: a walk from "/" (or the
// working directory) one component at a time, through descriptors that open
// nothing but the name, taking a step only when it is safe for a caller
// with privileges to take. Private to src/platform/posix.
#ifndef ADDLINE_PLATFORM_POSIX_PATH_WALK_H_
#define ADDLINE_PLATFORM_POSIX_PATH_WALK_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/posix/unique_fd.h"

namespace addline {

// A directory that a walk passed through on its way to the end, as it was
// then: the chain from "/" to the end is what the stand-in registry checks
// the owners of.
struct WalkedDirectory {
  std::string path;
  struct stat status;
};

// Where a walk ended: the entry `name` of the directory `dir`, or the
// directory itself when `name` is empty (a walk to a directory).
struct WalkEnd {
  UniqueFd dir;  // O_PATH
  struct stat dirStatus = {};
  std::string dirPath;  // absolute, without links
  std::string name;
  // O_PATH|O_NOFOLLOW; -1 for a free name.
  UniqueFd entry;
  struct stat entryStatus = {};
  // Whether the entry, or a link that the path's last name led through to
  // it, is one that MayCreateOver does not allow.
  bool mayBePlanted = false;
  // Whether a user other than the superuser and the caller may change what
  // Path()'s directories lead to (a directory on it is hers, or others may
  // write one and rename the next step there): another program that is
  // given a path there may find something else at it. Judged by WalkPath,
  // not by FollowLink.
  bool othersMayChangeWay = false;

  // The absolute path of the entry (of the directory for an empty name).
  std::string Path() const;
};

enum class WalkGoal {
  // A regular file, a link kept at the end, or a free name in an existing
  // directory.
  kFile,
  // A directory: the end is the directory itself, `name` empty.
  kDirectory,
};

struct WalkRule {
  WalkGoal goal = WalkGoal::kFile;
  // A link as the last component is followed; otherwise it is the end.
  bool followLastLink = true;
  // A last component that does not exist is the end, a free name, when no
  // link led to it; otherwise ENOENT.
  bool freeNameAllowed = false;
};

// Whether a walk may step from `from`, a directory or a link, to `to`: what
// a user other than the superuser and the caller owns may lead only to what
// that same user owns, or, for a caller other than the superuser, to what
// the caller owns.
bool MayLeadTo(const struct stat& from, const struct stat& to);

// Whether a user other than the superuser and the caller may rename
// `entry` in `dir`, or put something else at its name: `dir` may be written
// by its group or others, and is not sticky or `entry` belongs to another
// user.
bool OthersMayRename(const struct stat& dir, const struct stat& entry);

// Whether a call that was to create a file may take `file`, found at its
// name in `dir`, as the file it wanted: unless others may write the
// directory and the file belongs to none of the superuser, the caller and
// the directory's owner. Such a file may have been put there by another
// user ahead of the call, to have the caller write into a file of hers (the
// kernel's protection of regular files in shared directories refuses the
// same open).
bool MayCreateOver(const struct stat& dir, const struct stat& file);

// Walks `path` by `rule` (see Env::LocateFile): ENOLINK for a step that
// breaks MayLeadTo, with *unsafeStep saying which; the system's error for a
// step that fails; ELOOP after 40 links; EISDIR for a directory where a file
// is wanted, ENOTDIR for a file where a directory is; kNotRegularFile for
// something that is neither a regular file nor a link nor a directory at
// the end; ErrorCode(kChanged) for a ".." that does not lead back to the
// directory the walk came down from (a directory on the way was moved).
// With `chain`, the directories from "/" to the end's directory (the end
// itself for a directory) are added to it.
[[nodiscard]] SysError WalkPath(const std::string& path, const WalkRule& rule,
                                WalkEnd* end, std::string* unsafeStep,
                                std::vector<WalkedDirectory>* chain = nullptr);

// Follows the link that `link` ended at, from its directory and by the same
// rule, the link itself leading to what its text names, to the regular file
// it leads to, which becomes *target (never a free name: a dangling link
// gives ENOENT).
[[nodiscard]] SysError FollowLink(const WalkEnd& link, WalkEnd* target,
                                  std::string* unsafeStep);

// Opens the file that the O_PATH descriptor `pathFd` stands for, with
// `flags`, without looking its name up again: through /proc/self/fd. Where
// /proc is not mounted, `name` in `dirFd` is opened with O_NOFOLLOW instead
// and must be the same file (ESTALE otherwise).
[[nodiscard]] SysError Reopen(int pathFd, int dirFd, const char* name,
                              int flags, UniqueFd* opened);

// A location of the POSIX backend: the walk's end, the way its last link was
// taken, and the file that CreateMissingFile made there.
class PosixLocation final : public FileLocation {
 public:
  // `path` is end.Path(), made by the caller so that the constructor throws
  // nothing.
  PosixLocation(WalkEnd end, LastLink lastLink, std::string path) noexcept
      : end_(std::move(end)), lastLink_(lastLink), path_(std::move(path)) {}
  const std::string& path() const override { return path_; }
  bool found() const override { return end_.entry.get() >= 0; }

  const WalkEnd& end() const { return end_; }
  LastLink lastLink() const { return lastLink_; }
  bool created() const { return created_; }
  // Whether the location is --create's (CreateMissingFile was asked), so
  // that the claim takes only a file that MayCreateOver allows.
  bool createWanted() const { return createWanted_; }
  void NoteCreateWanted() { createWanted_ = true; }
  const struct stat& createdStatus() const { return createdStatus_; }
  void NoteCreated(const struct stat& status) {
    created_ = true;
    createdStatus_ = status;
  }

 private:
  WalkEnd end_;
  LastLink lastLink_;
  std::string path_;
  bool created_ = false;
  bool createWanted_ = false;
  struct stat createdStatus_ = {};
};

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_PATH_WALK_H_
