// The POSIX backend: files through open/read/write/fsync/rename and an flock
// held on the configuration file's descriptor for the claim; the registry
// stand-in, a directory tree, is in stand_in_registry.cc.
//
// Nothing here throws: objects are allocated with new (std::nothrow) before
// the descriptor they will own is opened, or with the descriptor in a
// UniqueFd, and the methods that build strings turn a failed allocation
// into ENOMEM.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/posix/locale_code_page.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/stand_in_registry.h"

namespace addline {
namespace {

// A claim whose path keeps naming another file after this many tries is
// reported as in use rather than chased forever.
constexpr int kMaxClaimAttempts = 100;

// The number of the code page that a locale name's codeset is, for the
// codesets that are one byte a character, and UTF-8; 0 for an unknown one.
int SingleByteCodePageOfLocale(std::string_view locale);

bool IsAclName(const char* name) {
  return std::strcmp(name, "system.posix_acl_access") == 0 ||
         std::strcmp(name, "system.posix_acl_default") == 0;
}

// Copies every extended attribute of the open file `modelFd` to `fd`. One
// that the caller may not set (a security label for an ordinary user, the
// trusted namespace) is skipped; an ACL that cannot be set fails the copy,
// since losing one of its deny entries would widen access to the file. An
// ACL that the new file inherited from its directory and the model lacks is
// removed.
SysError CopyExtendedAttributes(int modelFd, int fd) {
  ssize_t listed = flistxattr(modelFd, nullptr, 0);
  if (listed < 0) return errno == ENOTSUP ? 0 : LastErrno();
  std::unique_ptr<char[]> names(new (std::nothrow) char[listed + 1]);
  if (names == nullptr) return ENOMEM;
  listed = flistxattr(modelFd, names.get(), listed);
  if (listed < 0) return LastErrno();
  bool modelHasAcl = false;
  for (const char* name = names.get(); name < names.get() + listed;
       name += std::strlen(name) + 1) {
    if (std::strcmp(name, "system.posix_acl_access") == 0) {
      modelHasAcl = true;
    }
    const ssize_t size = fgetxattr(modelFd, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed since the listing
      return LastErrno();
    }
    std::unique_ptr<char[]> value(new (std::nothrow) char[size + 1]);
    if (value == nullptr) return ENOMEM;
    const ssize_t got = fgetxattr(modelFd, name, value.get(), size);
    if (got < 0) return LastErrno();
    if (fsetxattr(fd, name, value.get(), static_cast<size_t>(got), 0) != 0) {
      const bool notPermitted =
          errno == EPERM || errno == EACCES || errno == ENOTSUP;
      if (!notPermitted || IsAclName(name)) return LastErrno();
    }
  }
  if (!modelHasAcl && fremovexattr(fd, "system.posix_acl_access") != 0 &&
      errno != ENODATA && errno != ENOTSUP) {
    return LastErrno();
  }
  return 0;
}

// The inode flags (chattr) that a new file takes over from the one it
// replaces: those that a caller may set on a file. Immutable and append-only
// are not among them: a file with either cannot be replaced at all, and the
// rename fails.
constexpr int kKeptInodeFlags =
    FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
    FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOMP_FL |
    FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

bool NoInodeFlags(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL ||
         error == ENOSYS;
}

// Gives the new, still empty file `fd` the kept inode flags of the open
// file `modelFd` (some, such as no copy-on-write, take only on an empty
// file), and takes away those it got from its directory that the model
// lacks. EPERM when one cannot be given: the caller may not (journalled data
// needs privileges), or the file system took it without keeping it.
SysError CopyInodeFlags(int modelFd, int fd) {
  int model = 0;
  if (ioctl(modelFd, FS_IOC_GETFLAGS, &model) != 0) {
    // A file system without inode flags has none to keep.
    return NoInodeFlags(errno) ? 0 : LastErrno();
  }
  int made = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &made) != 0) {
    return NoInodeFlags(errno) && (model & kKeptInodeFlags) == 0 ? 0 : EPERM;
  }
  const int wanted = (made & ~kKeptInodeFlags) | (model & kKeptInodeFlags);
  if (wanted == made) return 0;
  if (ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) {
    return errno == EPERM || errno == EACCES || NoInodeFlags(errno)
               ? EPERM
               : LastErrno();
  }
  int now = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &now) != 0) return LastErrno();
  return (now & kKeptInodeFlags) == (model & kKeptInodeFlags) ? 0 : EPERM;
}

// Gives the new file `fd` what the model has: its owner and group, its
// extended attributes, its inode flags and, last, its permission bits,
// which also settle the ACL's mask. An owner, group or mode that the caller
// cannot give the new file fails with EPERM: an ordinary user editing another
// user's file (through a group's or an ACL's write permission) would otherwise
// make it her own, and a set-group-ID directory would give it the directory's
// group.
SysError CopyMetadata(int modelFd, const struct stat& model, int fd) {
  if (fchown(fd, model.st_uid, model.st_gid) != 0) {
    if (errno != EPERM) return LastErrno();
    // Nothing to change is no failure: an ordinary user's own file in her
    // own group comes out that way already.
    struct stat made;
    if (fstat(fd, &made) != 0) return LastErrno();
    if (made.st_uid != model.st_uid || made.st_gid != model.st_gid) {
      return EPERM;
    }
  }
  if (const SysError error = CopyExtendedAttributes(modelFd, fd)) {
    return error;
  }
  if (const SysError error = CopyInodeFlags(modelFd, fd)) return error;
  if (fchmod(fd, model.st_mode & 07777) != 0) return LastErrno();
  // The system drops a set-group-ID bit that the caller may not set instead
  // of failing.
  struct stat made;
  if (fstat(fd, &made) != 0) return LastErrno();
  return (made.st_mode & 07777) == (model.st_mode & 07777) ? 0 : EPERM;
}

class PosixFile final : public File {
 public:
  // `keepMode`: permission bits that Sync puts back when a write by an
  // ordinary user has cleared the set-user-ID or set-group-ID bit.
  explicit PosixFile(mode_t keepMode = 0) : keepMode_(keepMode) {}
  void Adopt(int fd) { fd_.reset(fd); }

  SysError Size(uint64_t* size) override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return LastErrno();
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    return ReadAll(fd_.get(), buffer, n, got);
  }
  SysError Write(const char* data, size_t n) override {
    return WriteAll(fd_.get(), data, n);
  }
  SysError Sync() override {
    if ((keepMode_ & (S_ISUID | S_ISGID)) != 0) {
      struct stat st;
      if (fstat(fd_.get(), &st) != 0) return LastErrno();
      if ((st.st_mode & 07777) != keepMode_ &&
          fchmod(fd_.get(), keepMode_) != 0) {
        return LastErrno();
      }
    }
    return fsync(fd_.get()) == 0 ? 0 : LastErrno();
  }
  SysError Close() override {
    return close(fd_.release()) == 0 ? 0 : LastErrno();
  }

 private:
  UniqueFd fd_;
  mode_t keepMode_;
};

// What another program's write, truncation, removal, rename or change of
// owner or mode alters in a file's status.
bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What the entry `name` of the directory `dir` (with `dirStatus`, at
// `dirPath`) leads to now, without opening anything: *entryStatus the
// entry's own status and *file an O_PATH end at the regular file, the entry
// itself or, for a link and with `followLink`, what it leads to by the
// walk's rule (ErrorCode(kChanged) for a link without it). ENOLINK when the
// directory may not lead to the entry or the link to its file; EISDIR or
// kNotRegularFile when what is reached is no regular file.
SysError ReachEntry(int dir, const struct stat& dirStatus,
                    const std::string& dirPath, const char* name,
                    bool followLink, struct stat* entryStatus, WalkEnd* file) {
  return WithoutThrowing([&] {
    WalkEnd at;
    at.dir.reset(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (at.dir.get() < 0) return LastErrno();
    at.dirStatus = dirStatus;
    at.dirPath = dirPath;
    at.name = name;
    at.entry.reset(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (at.entry.get() < 0) return LastErrno();
    if (fstat(at.entry.get(), &at.entryStatus) != 0) return LastErrno();
    *entryStatus = at.entryStatus;
    if (!MayLeadTo(dirStatus, at.entryStatus)) return ENOLINK;
    if (S_ISLNK(at.entryStatus.st_mode)) {
      if (!followLink) return Env::ErrorCode(ErrorKind::kChanged);
      std::string unsafeStep;
      return FollowLink(at, file, &unsafeStep);
    }
    if (S_ISDIR(at.entryStatus.st_mode)) return EISDIR;
    if (!S_ISREG(at.entryStatus.st_mode)) return kNotRegularFile;
    *file = std::move(at);
    return 0;
  });
}

// The claim: the descriptor of the directory the file was found in and the
// locked descriptor of the file, open until the claim ends, with the status
// of both as they were when the claim was taken. Closing one of the
// descriptors that OpenForReading duplicates from the file's leaves the lock
// in place, since an flock belongs to the open file description that all of
// them share. Every name it is given is looked up in the directory's
// descriptor, so that no directory on the way there can be swapped for a
// link into some other place once the claim is taken.
class PosixClaim final : public FileClaim {
 public:
  // `dir`: the directory that holds the entry `name` (a symbolic link, which
  // leads to the file by the walk's rule, or the file itself), with its
  // status and path; `entry`: the entry's status; `noted`: the file's status
  // when it was claimed.
  void Adopt(UniqueFd* dir, bool dirSyncable, const struct stat& dirStatus,
             std::string* dirPath, UniqueFd* file, const char* name,
             const struct stat& entry, const struct stat& noted,
             bool othersMayChangeWay) {
    dir_.reset(dir->release());
    othersMayChangeWay_ = othersMayChangeWay;
    dirSyncable_ = dirSyncable;
    dirStatus_ = dirStatus;
    dirPath_.swap(*dirPath);
    file_.reset(file->release());
    std::strcpy(name_, name);
    entry_ = entry;
    noted_ = noted;
    TakeLease();
  }

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    std::unique_ptr<PosixFile> opened(new (std::nothrow) PosixFile());
    if (opened == nullptr) return ENOMEM;
    const int fd = fcntl(file_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return LastErrno();
    opened->Adopt(fd);
    *file = std::move(opened);
    return 0;
  }

  SysError CreateBeside(const std::string& name,
                        std::unique_ptr<File>* file) override {
    Made* slot = FreeSlot(name);
    if (slot == nullptr)
      return name.size() >= kNameBytes ? ENAMETOOLONG : EMFILE;
    // The model is the claimed file itself: a name that leads somewhere
    // else by now cannot give the new file a stranger's owner or mode.
    struct stat model;
    if (fstat(file_.get(), &model) != 0) return LastErrno();
    std::unique_ptr<PosixFile> made(new (std::nothrow)
                                        PosixFile(model.st_mode & 07777));
    if (made == nullptr) return ENOMEM;
    // Created private; the model's owner and permissions follow once the
    // file is known to be the one this call made.
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                           O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(openat(dir_.get(), name.c_str(), kFlags, 0600));
    if (fd.get() < 0) return LastErrno();
    // The new file's identity, by which Discard knows it again; without it
    // the name cannot be told to be ours, and it stays.
    struct stat created;
    if (fstat(fd.get(), &created) != 0) {
      const SysError error = LastErrno();
      if (fstatat(dir_.get(), name.c_str(), &created, AT_SYMLINK_NOFOLLOW) ==
              0 &&
          S_ISREG(created.st_mode) && created.st_uid == geteuid() &&
          created.st_size == 0) {
        slot->Take(name, created);
        Discard(name);
      }
      return error;
    }
    slot->Take(name, created);
    if (const SysError error = CopyMetadata(file_.get(), model, fd.get())) {
      Discard(name);
      return error;
    }
    // What the file was given, which OpenMadeForReading holds it to.
    slot->status.st_mode = (created.st_mode & ~07777) | (model.st_mode & 07777);
    slot->status.st_uid = model.st_uid;
    slot->status.st_gid = model.st_gid;
    made->Adopt(fd.release());
    *file = std::move(made);
    return 0;
  }

  SysError LinkBeside(const std::string& name) override {
    Made* slot = FreeSlot(name);
    if (slot == nullptr)
      return name.size() >= kNameBytes ? ENAMETOOLONG : EMFILE;
    if (const SysError error = CheckUnchanged()) return error;
    // The claimed file is linked through its descriptor where /proc shows
    // it, and otherwise by its name, which is then checked to have led to
    // the claimed file.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_.get());
    bool byName = false;
    if (linkat(AT_FDCWD, self, dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      if (errno != ENOENT) return LastErrno();
      if (linkat(dir_.get(), name_, dir_.get(), name.c_str(), 0) != 0) {
        return LastErrno();
      }
      byName = true;
    }
    struct stat linked;
    if (fstatat(dir_.get(), name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastErrno();
    }
    if (!SameInode(linked, noted_)) {
      // The name this call has just made leads to whatever replaced the
      // claimed file under its name in the meantime.
      if (byName) unlinkat(dir_.get(), name.c_str(), 0);
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    slot->Take(name, linked);
    return Renote();
  }

  SysError Replace(const std::string& name) override {
    const Made* made = nullptr;
    if (const SysError error = CheckMayTakeItsPlace(name, &made)) return error;
    // The last look at the file comes right before the rename, so that a
    // write by a program that takes no claim (which, landing after it, goes
    // to the file being replaced) has the least time to slip in.
    if (const SysError error = CheckUnchanged()) return error;
    // An exchange leaves the old entry at `name`, so that it can go back.
    if (renameat2(dir_.get(), name.c_str(), dir_.get(), name_,
                  RENAME_EXCHANGE) != 0) {
      // A regular file that no rename may take the place of is a mount
      // point; nothing was moved.
      if (errno == EBUSY) return Env::ErrorCode(ErrorKind::kMountPoint);
      // A file system without exchanges replaces the file outright.
      if (errno != EINVAL && errno != ENOSYS) return LastErrno();
      if (renameat(dir_.get(), name.c_str(), dir_.get(), name_) != 0) {
        return errno == EBUSY ? Env::ErrorCode(ErrorKind::kMountPoint)
                              : LastErrno();
      }
    } else {
      // A writer that found the file by its name just before the exchange
      // and that the lease holds back would write into the old file once
      // the claim ends, and its write would be lost; so would a write
      // through a descriptor opened before the claim (no lease then), and a
      // file, FIFO or directory that another program put at the name after
      // the last check. The old entry goes back in place instead.
      // A status that cannot be read fails the call the same way.
      struct stat swappedOut = {};
      bool swappedSeen = false;
      const SysError exchanged =
          CheckExchanged(name, &swappedOut, &swappedSeen);
      if (LeaseWanted() || exchanged != 0) {
        if (renameat2(dir_.get(), name.c_str(), dir_.get(), name_,
                      RENAME_EXCHANGE) == 0) {
          // Back at the name is what the exchange had taken from it, unless
          // it is seen to be something else.
          struct stat back;
          if (!swappedSeen ||
              fstatat(dir_.get(), name_, &back, AT_SYMLINK_NOFOLLOW) != 0 ||
              SameInode(back, swappedOut)) {
            return exchanged != 0 ? exchanged
                                  : Env::ErrorCode(ErrorKind::kChanged);
          }
          // Something else had taken the temporary name in the moment
          // between: it goes back there, and the new file to the name.
          static_cast<void>(renameat2(dir_.get(), name.c_str(), dir_.get(),
                                      name_, RENAME_EXCHANGE));
        }
        // The old file cannot go back (the temporary name was taken away,
        // or an exchange failed). The call says what the name holds now,
        // and never reports success over a write it could not keep: the new
        // content, while the other program writes the old file, which stays
        // where it is or has lost its last name; or what another program
        // put there, the new file left at the temporary name, where Discard
        // finds it.
        struct stat now;
        if (fstatat(dir_.get(), name_, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameInode(now, made->status)) {
          return Env::ErrorCode(ErrorKind::kChanged);
        }
        Forget(name);
        SyncDirectory();
        return Env::ErrorCode(ErrorKind::kNotRestored);
      }
      // The old file, now at the temporary name, goes; a failure is tried
      // once more, and where that fails too it stays there, with its
      // content whole.
      if (unlinkat(dir_.get(), name.c_str(), 0) != 0) {
        unlinkat(dir_.get(), name.c_str(), 0);
      }
    }
    Forget(name);
    // The new content is in place once renameat returns; syncing the
    // directory only makes that survive a power cut, so its failure does
    // not turn the replacement into a failure.
    SyncDirectory();
    return 0;
  }

  SysError MoveBeside(const std::string& name,
                      const std::string& target) override {
    const Made* made = Find(name);
    if (made == nullptr) return EINVAL;
    if (const SysError error = CheckOurs(*made)) return error;
    const bool secondName = SameInode(made->status, noted_);
    // In a directory that others may write, what is at `target` gives way
    // only to the claimed file's owner (her earlier backup) or to one whom
    // MayCreateOver trusts: the rename would otherwise remove, for someone
    // who can name the file, another user's file that a sticky directory
    // keeps her from removing herself.
    struct stat there;
    if (fstatat(dir_.get(), target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!MayCreateOver(dirStatus_, there) && there.st_uid != noted_.st_uid) {
        return Env::ErrorCode(ErrorKind::kExists);
      }
    } else if (errno != ENOENT) {
      return LastErrno();
    }
    if (renameat(dir_.get(), name.c_str(), dir_.get(), target.c_str()) != 0) {
      return LastErrno();
    }
    // Where the target was a name of the same file already, the rename did
    // nothing and the name stays for Discard.
    struct stat left;
    if (fstatat(dir_.get(), name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      Forget(name);
    }
    SyncDirectory();
    // A rename changes the status of the file it moves, which may be a
    // second name of the claimed file.
    return secondName ? Renote() : 0;
  }

  SysError Discard(const std::string& name) override {
    Made* made = Find(name);
    if (made == nullptr) return EINVAL;
    if (const SysError error = CheckOurs(*made)) {
      // Gone, or something else at the name now: either way not ours to
      // remove any more.
      Forget(name);
      return error;
    }
    if (unlinkat(dir_.get(), name.c_str(), 0) != 0) return LastErrno();
    const bool wasLink = SameInode(made->status, noted_);
    Forget(name);
    // A second name of the claimed file that goes changes its status.
    return wasLink ? Renote() : 0;
  }

  SysError OpenMadeForReading(const std::string& name,
                              std::unique_ptr<File>* file) override {
    const Made* made = Find(name);
    if (made == nullptr) return EINVAL;
    std::unique_ptr<PosixFile> opened(new (std::nothrow) PosixFile());
    if (opened == nullptr) return ENOMEM;
    // Whatever another program put at the name is not followed, and a FIFO
    // there does not block the open.
    UniqueFd fd(
        openat(dir_.get(), name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      return errno == ELOOP ? Env::ErrorCode(ErrorKind::kChanged) : LastErrno();
    }
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return LastErrno();
    // Another program that was given the file (--validate's) may not give
    // it another mode, owner or group than the claim gave it either.
    if (!SameInode(now, made->status) || now.st_mode != made->status.st_mode ||
        now.st_uid != made->status.st_uid ||
        now.st_gid != made->status.st_gid) {
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    opened->Adopt(fd.release());
    *file = std::move(opened);
    return 0;
  }

  SysError PathForProgram(const std::string& name,
                          const std::string& pathByName, std::string* path,
                          int* passedDescriptor) override {
    *passedDescriptor = -1;
    programFile_.reset(-1);
    const Made* made = Find(name);
    if (made == nullptr) return EINVAL;
    if (!othersMayChangeWay_) {
      return WithoutThrowing([&] {
        *path = pathByName;
        return SysError{0};
      });
    }
    // The name is looked up once more, here, in the directory's descriptor,
    // and never again: the program gets the file that was made.
    UniqueFd fd(
        openat(dir_.get(), name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      return errno == ELOOP ? Env::ErrorCode(ErrorKind::kChanged) : LastErrno();
    }
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return LastErrno();
    if (!SameInode(now, made->status)) {
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    // Above the standard streams, which the program gets replaced.
    if (fd.get() <= STDERR_FILENO) {
      fd.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
      if (fd.get() < 0) return LastErrno();
    }
    char reached[32];
    std::snprintf(reached, sizeof reached, "/dev/fd/%d", fd.get());
    if (const SysError error = WithoutThrowing([&] {
          *path = reached;
          return SysError{0};
        })) {
      return error;
    }
    *passedDescriptor = fd.get();
    programFile_ = std::move(fd);
    return 0;
  }

  SysError CheckReplaceable() override {
    if (const SysError error = CheckWritable()) return error;
    return IsMountPoint() ? Env::ErrorCode(ErrorKind::kMountPoint) : 0;
  }

  SysError Rewrite(const std::string& name) override {
    const Made* made = nullptr;
    if (const SysError error = CheckMayTakeItsPlace(name, &made)) return error;
    const SysError changed = Env::ErrorCode(ErrorKind::kChanged);
    UniqueFd from(
        openat(dir_.get(), name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (from.get() < 0) return errno == ELOOP ? changed : LastErrno();
    struct stat source;
    if (fstat(from.get(), &source) != 0) return LastErrno();
    if (!SameInode(source, made->status)) return changed;
    // The claim's own open for writing would break its lease and then wait
    // for itself: the lease goes first, once no writer waits on it.
    if (leased_) {
      if (LeaseWanted()) return changed;
      fcntl(file_.get(), F_SETLEASE, F_UNLCK);
      leased_ = false;
    }
    // A writable description of the claimed file itself, through the link
    // that /proc keeps to the claimed descriptor: whatever the file's name
    // leads to by now is not looked at.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_.get());
    UniqueFd to(open(self, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (to.get() < 0) return LastErrno();
    struct stat target;
    if (fstat(to.get(), &target) != 0) return LastErrno();
    if (!SameInode(target, noted_)) return changed;
    // The last look comes right before the first write.
    if (const SysError error = CheckUnchanged()) return error;
    char buffer[1 << 16];
    off_t length = 0;
    for (;;) {
      const ssize_t got = read(from.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return LastErrno();
      }
      if (got == 0) break;
      if (const SysError error =
              WriteAll(to.get(), buffer, static_cast<size_t>(got))) {
        return error;
      }
      length += got;
    }
    if (ftruncate(to.get(), length) != 0) return LastErrno();
    // A write by an ordinary user clears a set-ID bit; it comes back.
    struct stat written;
    if (fstat(to.get(), &written) != 0) return LastErrno();
    if ((written.st_mode & 07777) != (noted_.st_mode & 07777) &&
        fchmod(to.get(), noted_.st_mode & 07777) != 0) {
      return LastErrno();
    }
    if (fsync(to.get()) != 0) return LastErrno();
    return fstat(file_.get(), &noted_) == 0 ? 0 : LastErrno();
  }

  SysError ListBeside(const std::string& prefix,
                      std::vector<std::string>* names) override {
    return WithoutThrowing([&] {
      names->clear();
      UniqueFd fd(openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() < 0) return LastErrno();
      DIR* dir = fdopendir(fd.get());
      if (dir == nullptr) return LastErrno();
      fd.release();
      SysError error = 0;
      for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
          error = errno;
          break;
        }
        const std::string_view name = entry->d_name;
        if (name.substr(0, prefix.size()) == prefix) names->emplace_back(name);
      }
      closedir(dir);
      return error;
    });
  }

 private:
  static constexpr size_t kNameBytes = 256;

  // A name that this claim made and the file it made there.
  struct Made {
    char name[kNameBytes] = "";
    struct stat status = {};
    bool used() const { return name[0] != '\0'; }
    void Take(const std::string& n, const struct stat& st) {
      std::memcpy(name, n.c_str(), n.size() + 1);
      status = st;
    }
  };

  Made* FreeSlot(const std::string& name) {
    if (name.empty() || name.size() >= kNameBytes) return nullptr;
    for (Made& made : made_) {
      if (!made.used()) return &made;
    }
    return nullptr;
  }
  Made* Find(const std::string& name) {
    for (Made& made : made_) {
      if (made.used() && name == made.name) return &made;
    }
    return nullptr;
  }
  void Forget(const std::string& name) {
    if (Made* made = Find(name)) made->name[0] = '\0';
  }

  // 0 when `made`'s name still leads to the file this claim made there.
  SysError CheckOurs(const Made& made) const {
    struct stat now;
    if (fstatat(dir_.get(), made.name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastErrno();
    }
    return SameInode(now, made.status) ? 0
                                       : Env::ErrorCode(ErrorKind::kChanged);
  }

  // 0 when the claimed name leads to the claimed file as it was claimed:
  // the same directory entry (the same link, when it is one, still leading
  // to the file), and the file with the size and times it had then, with
  // no writer waiting on the lease (which is let go to write the file as
  // it is, once the claim ends).
  SysError CheckUnchanged() const {
    const SysError changed = Env::ErrorCode(ErrorKind::kChanged);
    if (LeaseWanted()) return changed;
    struct stat entry;
    if (fstatat(dir_.get(), name_, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? changed : LastErrno();
    }
    if (!SameInode(entry, entry_)) return changed;
    if (S_ISLNK(entry.st_mode)) {
      // The link leads, by the walk's rule, to the claimed file still.
      struct stat linkStatus;
      WalkEnd reached;
      const SysError error = ReachEntry(dir_.get(), dirStatus_, dirPath_, name_,
                                        true, &linkStatus, &reached);
      if (error == ENOENT || error == ENOLINK) return changed;
      if (error != 0) return error;
      if (!SameInode(reached.entryStatus, noted_)) return changed;
    }
    struct stat now;
    if (fstat(file_.get(), &now) != 0) return LastErrno();
    return SameStatus(now, noted_) ? 0 : changed;
  }

  // 0 when the exchange put at `name` the entry that the claimed name had
  // and the claimed file with the size and modification time it was loaded
  // with. The exchange itself sets the change time.
  // *entry is what the exchange put at `name`, where *seen.
  SysError CheckExchanged(const std::string& name, struct stat* entry,
                          bool* seen) const {
    if (fstatat(dir_.get(), name.c_str(), entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastErrno();
    }
    *seen = true;
    struct stat now;
    if (fstat(file_.get(), &now) != 0) return LastErrno();
    now.st_ctim = noted_.st_ctim;
    return SameInode(*entry, entry_) && SameStatus(now, noted_)
               ? 0
               : Env::ErrorCode(ErrorKind::kChanged);
  }

  // 0, with *made its note, when the file `name` that this claim made may
  // give the claimed file its content: still the one made, the claimed file
  // unchanged since the claim, and the caller allowed to write it. A rename
  // needs only the directory's permission, so without the last test a file that
  // the caller may not write would be swapped for a copy she made; it keeps its
  // content instead. The system's access rules decide, as for any other
  // program that writes a file: the caller's effective access to the
  // claimed file, so that the superuser may edit a file without write bits
  // (sudoers, 0440) and an ordinary user may not.
  SysError CheckMayTakeItsPlace(const std::string& name, const Made** made) {
    *made = Find(name);
    if (*made == nullptr) return EINVAL;
    if (const SysError error = CheckOurs(**made)) return error;
    if (const SysError error = CheckUnchanged()) return error;
    return CheckWritable();
  }

  // Whether the claimed name is the root of a mount (a file mounted on it),
  // as far as the kernel tells (statx's mount-root attribute).
  bool IsMountPoint() const {
    struct statx entry;
    return statx(dir_.get(), name_, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                 STATX_TYPE, &entry) == 0 &&
           (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }

  // 0 when the caller may write the claimed file by the system's access
  // rules for her effective identity, asked of the file itself through
  // /proc where it is mounted (by its name otherwise).
  SysError CheckWritable() const {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_.get());
    if (faccessat(AT_FDCWD, self, W_OK, AT_EACCESS) == 0) return 0;
    if (errno != ENOENT) return LastErrno();
    return faccessat(dir_.get(), name_, W_OK, AT_EACCESS) == 0 ? 0
                                                               : LastErrno();
  }

  // A read lease on the claimed file, where the system grants one (the
  // caller owns the file or may lease any, and nobody has it open for
  // writing): the kernel then holds back every open of the file for
  // writing, and every truncation, by another program until the claim ends,
  // and shows that one is waiting (F_GETLEASE gives F_UNLCK). Such a writer
  // waits for the call instead of writing into a file that is about to be
  // replaced. The kernel would tell the lease's owner by a signal: the owner
  // is removed at once, and until then the signal is SIGURG, which a
  // process ignores unless it asked for it.
  void TakeLease() {
    leased_ = fcntl(file_.get(), F_SETSIG, SIGURG) == 0 &&
              fcntl(file_.get(), F_SETLEASE, F_RDLCK) == 0;
    if (leased_) fcntl(file_.get(), F_SETOWN, 0);
  }

  // Whether another program waits on the lease to write the file.
  bool LeaseWanted() const {
    return leased_ && fcntl(file_.get(), F_GETLEASE) == F_UNLCK;
  }

  // Takes in the change of status that this claim's own second name made
  // (its change time), after checking that nothing else changed.
  SysError Renote() {
    struct stat now;
    if (fstat(file_.get(), &now) != 0) return LastErrno();
    struct stat expected = now;
    expected.st_ctim = noted_.st_ctim;
    if (!SameStatus(expected, noted_)) {
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    noted_ = now;
    return 0;
  }

  void SyncDirectory() const {
    if (dirSyncable_) fsync(dir_.get());
  }

  UniqueFd dir_;
  // Whether another user may change a directory on the way to the file.
  bool othersMayChangeWay_ = false;
  // The descriptor that PathForProgram holds for a program.
  UniqueFd programFile_;
  bool dirSyncable_ = false;
  struct stat dirStatus_ = {};
  std::string dirPath_;
  UniqueFd file_;
  bool leased_ = false;
  char name_[kNameBytes] = "";
  struct stat entry_ = {};
  struct stat noted_ = {};
  Made made_[4];
};

class PosixEnv final : public Env {
 public:
  std::unique_ptr<TextMemory> NewTextMemory(size_t size) override;
  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override {
    std::unique_ptr<FileLocation> location;
    std::string unsafeStep;
    if (const SysError error =
            LocateFile(path, LastLink::kKeep, &location, &unsafeStep)) {
      return error;
    }
    return ClaimFileAt(*location, claim);
  }

  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override {
    return WithoutThrowing([&] { return OpenStandInKey(path, key); });
  }

  std::string MachineKeyLocation(const std::string& path) override {
    try {
      return StandInKeyLocation(path);
    } catch (const std::bad_alloc&) {
      return std::string();
    }
  }

  void SetLastError(SysError error) override { errno = error; }

  CodePage AnsiCodePage() override {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && value[0] != '\0') {
        const CodePage cp = CodePageFromLocaleName(value);
        return cp.number() != 0
                   ? cp
                   : CodePage::FromNumber(SingleByteCodePageOfLocale(value));
      }
    }
    return CodePage::FromNumber(kAsciiCodePage);
  }
};

}  // namespace

SysError Env::LocateFile(const std::string& path, LastLink lastLink,
                         std::unique_ptr<FileLocation>* location,
                         std::string* unsafeStep) {
  return WithoutThrowing([&] {
    WalkRule rule;
    rule.goal = WalkGoal::kFile;
    rule.followLastLink = lastLink == LastLink::kFollow;
    rule.freeNameAllowed = true;
    WalkEnd end;
    if (const SysError error = WalkPath(path, rule, &end, unsafeStep)) {
      return error;
    }
    if (end.name.size() >= 256) return ENAMETOOLONG;
    std::string located = end.Path();
    location->reset(new (std::nothrow) PosixLocation(std::move(end), lastLink,
                                                     std::move(located)));
    return *location == nullptr ? ENOMEM : 0;
  });
}

SysError Env::ClaimFileAt(const FileLocation& location,
                          std::unique_ptr<FileClaim>* claim) {
  const auto& at = static_cast<const PosixLocation&>(location);
  const WalkEnd& end = at.end();
  std::unique_ptr<PosixClaim> made(new (std::nothrow) PosixClaim());
  if (made == nullptr) return ENOMEM;
  // The directory the walk found, open for reading where that is allowed,
  // so that it can be synced; a directory that may be searched and written
  // but not listed still takes new names.
  bool dirSyncable = true;
  UniqueFd dir(openat(end.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno != EACCES) return LastErrno();
    dir.reset(fcntl(end.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) return LastErrno();
    dirSyncable = false;
  }
  const bool followLink = at.lastLink() == LastLink::kKeep;
  for (int attempt = 0; attempt < kMaxClaimAttempts; ++attempt) {
    // The entry as it is now, looked at without opening it: what it leads
    // to is opened only once it is known to be a regular file.
    struct stat entry;
    WalkEnd file;
    if (const SysError error =
            ReachEntry(dir.get(), end.dirStatus, end.dirPath, end.name.c_str(),
                       followLink, &entry, &file)) {
      return error;
    }
    UniqueFd fd;
    if (const SysError error =
            Reopen(file.entry.get(), file.dir.get(), file.name.c_str(),
                   O_RDONLY | O_NOCTTY | O_NONBLOCK, &fd)) {
      // Another program's write lease holds every open off (EWOULDBLOCK,
      // the open without blocking) until it lets go: the file is in use.
      return error == EAGAIN ? EBUSY : error;
    }
    if (const SysError error = LockExclusive(fd.get())) return error;
    // The lock may have come from a call that has just put a new file in
    // this one's place; the claim belongs to whatever the name leads to
    // now.
    struct stat entryNow;
    WalkEnd fileNow;
    const SysError again =
        ReachEntry(dir.get(), end.dirStatus, end.dirPath, end.name.c_str(),
                   followLink, &entryNow, &fileNow);
    if (again == ENOENT) continue;
    if (again != 0) return again;
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0) return LastErrno();
    if (!SameInode(entryNow, entry) ||
        !SameInode(fileNow.entryStatus, opened)) {
      continue;
    }
    // What --create finds at the name, whenever it came there, is taken only
    // when nobody else may have put it there: the entry at the name and,
    // for a link, the links and the file it leads to. The file that this
    // call made there is its own, whoever --owner made its owner.
    const bool madeHere =
        at.created() && SameInode(entryNow, at.createdStatus());
    if (at.createWanted() && !madeHere &&
        (!MayCreateOver(end.dirStatus, entryNow) || fileNow.mayBePlanted)) {
      return Env::ErrorCode(ErrorKind::kExists);
    }
    // The status noted is the one after the lock: whatever an earlier
    // holder wrote is in it.
    std::string dirPath;
    try {
      dirPath = end.dirPath;
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    made->Adopt(
        &dir, dirSyncable, end.dirStatus, &dirPath, &fd, end.name.c_str(),
        entryNow, opened,
        end.othersMayChangeWay || OthersMayRename(end.dirStatus, opened));
    *claim = std::move(made);
    return 0;
  }
  return EBUSY;
}

SysError Env::CreateMissingFile(FileLocation& location,
                                const NewFileAttributes& attributes,
                                bool* created) {
  auto& at = static_cast<PosixLocation&>(location);
  *created = false;
  // A file there already is taken only when nobody else may have put it
  // there, nor a link to it (see MayCreateOver); the claim checks again.
  at.NoteCreateWanted();
  if (at.found()) {
    return at.end().mayBePlanted ? Env::ErrorCode(ErrorKind::kExists) : 0;
  }
  // O_EXCL with O_NOFOLLOW: whatever took the name since the walk (a link,
  // dangling or not, included) is left alone, and nothing is created behind
  // it. A file whose mode is chosen is private until it has that mode.
  UniqueFd fd(
      openat(at.end().dir.get(), at.end().name.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
             attributes.mode ? 0600 : 0666));
  if (fd.get() < 0) return errno == EEXIST ? 0 : LastErrno();
  struct stat made;
  if (fstat(fd.get(), &made) == 0) {
    at.NoteCreated(made);
    *created = true;
  }
  const auto fail = [&](SysError error) {
    RemoveCreatedFile(location);
    return error;
  };
  // Made by the superuser in a directory of another user, the file is that
  // user's, as the files beside it are: a file of the superuser's there
  // would be one that the walk's rule does not let the edit reach. An owner
  // or group that the caller names takes the place of that default; the
  // system refuses one that she may not give.
  const struct stat& dirStatus = at.end().dirStatus;
  const bool dirOwners = geteuid() == 0 && dirStatus.st_uid != 0;
  const uid_t owner = attributes.owner ? static_cast<uid_t>(*attributes.owner)
                      : dirOwners      ? dirStatus.st_uid
                                       : static_cast<uid_t>(-1);
  const gid_t group = attributes.group ? static_cast<gid_t>(*attributes.group)
                      : dirOwners      ? dirStatus.st_gid
                                       : static_cast<gid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      fchown(fd.get(), owner, group) != 0) {
    return fail(LastErrno());
  }
  // The mode comes after the owner, whose change may clear set-ID bits; a
  // set-group-ID bit that the system drops (a group the caller is not in)
  // is a mode she may not give.
  if (attributes.mode) {
    const mode_t mode = static_cast<mode_t>(*attributes.mode & 07777);
    if (fchmod(fd.get(), mode) != 0) return fail(LastErrno());
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return fail(LastErrno());
    if ((now.st_mode & 07777) != mode) return fail(EPERM);
  }
  if (*created && fstat(fd.get(), &made) == 0) at.NoteCreated(made);
  return close(fd.release()) == 0 ? 0 : LastErrno();
}

void Env::RemoveCreatedFile(const FileLocation& location) {
  const auto& at = static_cast<const PosixLocation&>(location);
  if (!at.created()) return;
  // Checked and removed in the directory where it was made, whatever the
  // path names by now: what is removed is a name of that directory, and
  // only while it leads to the empty file made there.
  const int dir = at.end().dir.get();
  const char* name = at.end().name.c_str();
  struct stat now;
  if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(now.st_mode) || now.st_size != 0 ||
      !SameInode(now, at.createdStatus())) {
    return;
  }
  unlinkat(dir, name, 0);
}

SysError Env::ErrorCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kValueNotFound:
      return ENOENT;
    case ErrorKind::kOutOfMemory:
      return ENOMEM;
    case ErrorKind::kTooLarge:
      return EFBIG;
    case ErrorKind::kIo:
      return EIO;
    case ErrorKind::kInUse:
      return EBUSY;
    case ErrorKind::kBadData:
      return EBADMSG;
    case ErrorKind::kChanged:
      return ESTALE;
    case ErrorKind::kExists:
      return EEXIST;
    case ErrorKind::kBadArgument:
      return EINVAL;
    case ErrorKind::kNotFound:
      return ENOENT;
    case ErrorKind::kWrongType:
      return EMEDIUMTYPE;
    case ErrorKind::kWritableByOthers:
      return EPERM;
    case ErrorKind::kNoTranslation:
      return EILSEQ;
    case ErrorKind::kUnsafePath:
      return ENOLINK;
    case ErrorKind::kNotRestored:
      return ENOTRECOVERABLE;
    case ErrorKind::kMountPoint:
      return EXDEV;
  }
  return EIO;
}

Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

}  // namespace addline

// Memory for loaded texts, kept apart from the file and registry operations
// above.
namespace addline {
namespace {

// The large page size of x86 and of ARM with 4 KiB pages.
constexpr size_t kLargePage = size_t{2} << 20;

// Anonymous memory that starts on a large page boundary and that the system
// is asked to back with large pages (where transparent large pages are
// enabled at least for memory that asks), so that a 64 MiB text is filled
// with 32 page faults instead of 16,384. Only the text's own pages are
// mapped: a partial large page at the end takes small pages, so that the
// memory used stays the text's size.
class LargePageText final : public TextMemory {
 public:
  LargePageText(char* data, size_t length) : data_(data), length_(length) {}
  ~LargePageText() override { munmap(data_, length_); }
  char* data() override { return data_; }

 private:
  char* data_;
  size_t length_;
};

}  // namespace

std::unique_ptr<TextMemory> PosixEnv::NewTextMemory(size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  if (size < kLargePage || page <= 0 || kLargePage % page != 0) {
    return Env::NewTextMemory(size);
  }
  const size_t length = (size + page - 1) / page * page;
  void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  // The slack in front of the boundary and behind the text goes back.
  char* const start = static_cast<char*>(mapped);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  char* const aligned = start + ((kLargePage - at % kLargePage) % kLargePage);
  if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
  char* const end = start + length + kLargePage;
  if (end > aligned + length) {
    munmap(aligned + length, static_cast<size_t>(end - (aligned + length)));
  }
  // Only advice: without large pages the memory is ordinary memory.
  madvise(aligned, length, MADV_HUGEPAGE);
  std::unique_ptr<TextMemory> memory(new (std::nothrow)
                                         LargePageText(aligned, length));
  if (memory == nullptr) {
    munmap(aligned, length);
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace addline

// Text conversion through iconv, kept apart from the file and registry
// operations above.
namespace addline {
namespace {

// The iconv name of a code page number, in `name` (at least 16 bytes);
// false for a number that has none.
bool IconvNameOf(int codePage, char* name) {
  switch (codePage) {
    case kUtf8CodePage:
      std::strcpy(name, "UTF-8");
      return true;
    case kUtf16LeCodePage:
      std::strcpy(name, "UTF-16LE");
      return true;
    case kUtf16BeCodePage:
      std::strcpy(name, "UTF-16BE");
      return true;
    case kAsciiCodePage:
      std::strcpy(name, "ASCII");
      return true;
    case 20866:
      std::strcpy(name, "KOI8-R");
      return true;
    case 21866:
      std::strcpy(name, "KOI8-U");
      return true;
    case 20932:
    case 51932:
      std::strcpy(name, "EUC-JP");
      return true;
    case 54936:
      std::strcpy(name, "GB18030");
      return true;
    default:
      break;
  }
  if (codePage >= 28591 && codePage <= 28606) {
    std::snprintf(name, 16, "ISO-8859-%d", codePage - 28590);
    return true;
  }
  // The Windows and DOS code pages: CP1252, CP932, CP936, CP437, ...
  if (codePage > 0 && codePage < 10000) {
    std::snprintf(name, 16, "CP%d", codePage);
    return true;
  }
  return false;
}

// The codeset part of a locale name, language[_territory][.codeset][@mod].
std::string_view CodesetOf(std::string_view locale) {
  if (const size_t at = locale.find('@'); at != std::string_view::npos) {
    locale = locale.substr(0, at);
  }
  const size_t dot = locale.find('.');
  return dot == std::string_view::npos ? std::string_view()
                                       : locale.substr(dot + 1);
}

int SingleByteCodePageOfLocale(std::string_view locale) {
  if (locale == "C" || locale == "POSIX") return kAsciiCodePage;
  std::string key;
  for (const char c : CodesetOf(locale)) {
    if (c == '-' || c == '_') continue;
    key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (key == "UTF8") return kUtf8CodePage;
  if (key == "ASCII" || key == "ANSIX3.41968" || key == "USASCII") {
    return kAsciiCodePage;
  }
  if (key == "KOI8R") return 20866;
  if (key == "KOI8U") return 21866;
  if (key == "EUCJP") return 51932;
  if (key.rfind("ISO8859", 0) == 0) {
    const int part = std::atoi(key.c_str() + 7);
    if (part >= 1 && part <= 16) return 28590 + part;
  }
  if (key.rfind("CP", 0) == 0 && key.size() > 2) return std::atoi(&key[2]);
  return 0;
}

}  // namespace

SysError Env::ConvertText(std::string_view text, int from, int to,
                          std::string* converted) {
  if (text.empty()) return 0;
  char fromName[16];
  char toName[16];
  if (!IconvNameOf(from, fromName) || !IconvNameOf(to, toName)) return EINVAL;
  // No //TRANSLIT and no //IGNORE: a character without an exact equivalent
  // stops the conversion with EILSEQ.
  const iconv_t cd = iconv_open(toName, fromName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return LastErrno();
  const size_t oldSize = converted->size();
  SysError error = 0;
  try {
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char chunk[1024];
    while (inLeft > 0 && error == 0) {
      char* out = chunk;
      size_t outLeft = sizeof(chunk);
      const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
      const int failure = result == static_cast<size_t>(-1) ? errno : 0;
      converted->append(chunk, out - chunk);
      if (failure == EILSEQ || failure == EINVAL) {
        // EINVAL: the text ends inside a character.
        error = EILSEQ;
      } else if (failure != 0 && failure != E2BIG) {
        error = failure;
      } else if (failure == 0 && result != 0) {
        // A conversion that iconv counts as not reversible is a best fit.
        error = EILSEQ;
      }
    }
    if (error == 0) {
      // A stateful encoding's closing shift sequence.
      char* out = chunk;
      size_t outLeft = sizeof(chunk);
      if (iconv(cd, nullptr, nullptr, &out, &outLeft) ==
          static_cast<size_t>(-1)) {
        error = LastErrno();
      }
      converted->append(chunk, out - chunk);
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  iconv_close(cd);
  if (error != 0) converted->resize(oldSize);
  return error;
}

}  // namespace addline
