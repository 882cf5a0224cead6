// The registry stand-in of the POSIX backend: HKEY_LOCAL_MACHINE as a
// directory tree, one directory a key and one file a value (the file's
// first four bytes its type, little-endian, then the data), names found
// without regard to ASCII case. docs/change-log.md describes the files.
#include "platform/posix/stand_in_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/posix_io.h"

namespace addline {
namespace {

constexpr const char* kDefaultRegistryRoot = "/var/lib/addline/registry";
// The registry root's directory that stands for HKEY_LOCAL_MACHINE.
constexpr const char* kMachineDirectory = "HKEY_LOCAL_MACHINE";

// The registry root: the directory ADDLINE_REGISTRY_ROOT names
// (kDefaultRegistryRoot when it is unset or empty), made absolute, so that
// the walk to it, and the owners checked on the way, start at "/". Each key
// below its HKEY_LOCAL_MACHINE is a directory, found without regard to case.
std::string RegistryRoot() {
  const char* root = std::getenv("ADDLINE_REGISTRY_ROOT");
  std::string dir = root != nullptr && root[0] != '\0'
                        ? std::string(root)
                        : std::string(kDefaultRegistryRoot);
  if (dir[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0),
                                                    &std::free);
    if (cwd != nullptr) dir = std::string(cwd.get()) + "/" + dir;
  }
  return dir;
}

bool IsPlainNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The file name of a value: bytes outside A-Z a-z 0-9 . _ - and a leading '.'
// as %XX. The default (empty) value is "@", which no encoded name can be.
std::string EncodeValueName(std::string_view name) {
  if (name.empty()) return "@";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsPlainNameByte(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += UpperHexDigit(c >> 4);
      out += UpperHexDigit(c & 0xF);
    }
  }
  return out;
}

// The entry of `dir` whose name, or encoded name for values, matches `want`
// without regard to ASCII case and has the wanted kind. "." and ".." never
// match, so a key path cannot leave the tree. Returns ENOENT only when the
// directory was read whole and holds no such entry: a directory that cannot
// be read is an error, not an empty key, since taking it for one would let
// the next write replace a change log that is still there.
SysError FindEntry(int dir, std::string_view want, bool directory,
                   std::string* found) {
  // The listing reads an open file of its own, which starts at the
  // directory's first entry: a descriptor shared with an earlier listing
  // would start where that one ended, and a failed rewind would make a key
  // look empty.
  const int listed =
      openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (listed < 0) return LastErrno();
  DIR* d = fdopendir(listed);
  if (d == nullptr) {
    const SysError error = LastErrno();
    close(listed);
    return error;
  }
  SysError error = ENOENT;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(d);
    if (entry == nullptr) {
      if (errno != 0) error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!EqualIgnoringAsciiCase(name, want)) continue;
    struct stat st;
    if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry removed since the listing is no longer there; any other
      // failure leaves it unknown.
      if (errno == ENOENT) continue;
      error = LastErrno();
      break;
    }
    if (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) {
      *found = std::string(name);
      error = 0;
      // An exact match wins over one that differs in case.
      if (name == want) break;
    }
  }
  closedir(d);
  return error;
}

// The largest value the registry holds: its size is a 32-bit count.
constexpr uint64_t kMaxValueSize = UINT32_MAX;

// An open value file: the 4-byte little-endian type in front of the data.
struct ValueFile {
  UniqueFd fd;
  uint32_t type = 0;
  uint32_t size = 0;  // of the data behind the type
};

// Opens the value file `file` of `dir` and reads its type. A file too short for
// its type is not a value of ours (EIO); one whose data does not fit in a
// 32-bit size is refused (EFBIG) rather than have its size wrap to a small one
// that the next write would shrink it to.
SysError OpenValueFile(int dir, const std::string& file, ValueFile* value) {
  // Looked at before it is opened: a FIFO or device swapped in since the
  // listing is not a value, and is never opened.
  UniqueFd named(openat(dir, file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (named.get() < 0) return LastErrno();
  struct stat st;
  if (fstat(named.get(), &st) != 0) return LastErrno();
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (const SysError error =
          Reopen(named.get(), dir, file.c_str(),
                 O_RDONLY | O_NOCTTY | O_NONBLOCK, &value->fd)) {
    return error;
  }
  if (fstat(value->fd.get(), &st) != 0) return LastErrno();
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  if (fileSize < 4) return EIO;
  if (fileSize - 4 > kMaxValueSize) return EFBIG;
  unsigned char type[4];
  size_t got = 0;
  if (const SysError error =
          ReadAll(value->fd.get(), reinterpret_cast<char*>(type), 4, &got)) {
    return error;
  }
  if (got < 4) return EIO;
  value->type = LoadLittleEndian32(type);
  value->size = static_cast<uint32_t>(fileSize - 4);
  return 0;
}

// Reads up to n bytes of a value file's data, which follows its type,
// stopping early only at the file's end.
SysError ReadDataOf(int fd, char* buffer, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t done =
        pread(fd, buffer + *got, n - *got, static_cast<off_t>(4 + *got));
    if (done < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (done == 0) break;
    *got += static_cast<size_t>(done);
  }
  return 0;
}

// How many names CreateValueTemp tries before it gives up.
constexpr int kTempNameAttempts = 16;

// 64 bits that nobody can guess ahead of the call: the system's randomness,
// or, where it has none to give, the clock, the process and a counter.
uint64_t UnguessableBits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) ==
      static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  static uint64_t counter = 0;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  bits = static_cast<uint64_t>(now.tv_nsec) ^
         (static_cast<uint64_t>(now.tv_sec) << 30) ^
         (static_cast<uint64_t>(getpid()) << 40) ^ (++counter << 52);
  bits ^= bits >> 31;
  bits *= 0x9E3779B97F4A7C15u;
  return bits ^ (bits >> 29);
}

// Creates a temporary file for a new content of the value file `file` in
// `dir`, exclusively and private to the caller, under a name that nobody can
// guess ahead of the call: ".", the first bytes of the file's name (so that
// a person sees what it belongs to), ".~", 16 hex digits and ".tmp", which
// fits a file name whatever the value's name. What holds a name is never
// opened, replaced or removed. Names of values never start with '.', so no
// temporary name is a value's.
SysError CreateValueTemp(int dir, const std::string& file, std::string* temp,
                         UniqueFd* fd) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                         O_NOCTTY | O_CLOEXEC;
  constexpr size_t kShownBytes = 32;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(UnguessableBits()));
    *temp = "." + file.substr(0, kShownBytes) + ".~" + digits + ".tmp";
    const int opened = openat(dir, temp->c_str(), kFlags, 0600);
    if (opened >= 0) {
      fd->reset(opened);
      return 0;
    }
    if (errno != EEXIST) return LastErrno();
  }
  return EEXIST;
}

// Removes `name` from `dir` when it still leads to the file `status` is of.
void RemoveIfStill(int dir, const std::string& name,
                   const struct stat& status) {
  struct stat now;
  if (fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameInode(now, status)) {
    unlinkat(dir, name.c_str(), 0);
  }
}

// Takes an open file description's write lock on the whole of `fd`, which
// needs `fd` open for writing; EBUSY while another description holds a lock.
SysError TakeWriteLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? EBUSY : LastErrno();
  }
  return 0;
}

// Whether `st` is owned by the superuser or the caller and writable by
// nobody else, or, with `othersMayAdd`, by others only to add entries of
// their own; otherwise *why says what is wrong with `path`.
bool WritableOnlyByOwner(const std::string& path, const struct stat& st,
                         bool othersMayAdd, std::string* why) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *why = path + " belongs to user " + std::to_string(st.st_uid) +
           ", neither the superuser nor the caller";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !othersMayAdd) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o",
                  static_cast<unsigned>(st.st_mode & 07777));
    *why = path + " is writable by " +
           ((st.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
           mode + ")";
    return false;
  }
  return true;
}

// The directories that opening a key walked through, from "/" to the key's
// own: those up to and including `rootIndex` lead to the registry root, the
// rest are HKEY_LOCAL_MACHINE and the key's components.
struct KeyChain {
  std::vector<WalkedDirectory> directories;
  size_t rootIndex = 0;
};

// A key is the descriptor of its directory, opened once: every later step
// goes to that directory, whatever its path names by then, so that a user
// who may rename a directory on the path cannot send a value's read or
// write into a directory of the superuser's.
class StandInKey final : public RegistryKey {
 public:
  // `fd` is the key's directory, the last of `chain`.
  StandInKey(KeyChain chain, int fd) : chain_(std::move(chain)), fd_(fd) {}

  // A prepared value that was never committed goes again.
  ~StandInKey() override { DropPrepared(); }

  SysError LockValue(const std::string& name) override {
    if (lock_.get() >= 0) return 0;
    return WithoutThrowing([&] { return Lock(name); });
  }

  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    return WithoutThrowing([&] {
      ValueFile value;
      if (const SysError error = Open(name, &value)) return error;
      *type = value.type;
      *size = value.size;
      return 0;
    });
  }

  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    return WithoutThrowing([&] {
      ValueFile value;
      if (const SysError error = Open(name, &value)) return error;
      if (value.size > *size) return EOVERFLOW;
      size_t got = 0;
      if (const SysError error =
              ReadDataOf(value.fd.get(), buffer, value.size, &got)) {
        return error;
      }
      *size = static_cast<uint32_t>(got);
      return 0;
    });
  }

  SysError PrepareBinaryValue(const std::string& name, const char* data,
                              uint32_t size) override {
    return WithoutThrowing([&] { return Prepare(name, data, size); });
  }

  SysError CommitValue(const std::string& name) override {
    return WithoutThrowing([&] { return Commit(name); });
  }

  SysError CheckWritableOnlyByOwner(const std::string& name,
                                    std::string* why) override {
    return WithoutThrowing([&] { return CheckOwners(name, why); });
  }

  void Flush() override {}

 private:
  const std::string& dir() const { return chain_.directories.back().path; }

  SysError Open(const std::string& name, ValueFile* value) {
    std::string file;
    if (const SysError error =
            FindEntry(fd_.get(), EncodeValueName(name), false, &file)) {
      return error;
    }
    return OpenValueFile(fd_.get(), file, value);
  }

  // The lock is a write lock (an open file description's) on the value's
  // lock file: ".", the start of the value's file name in lower case, ".~",
  // 16 hex digits of a digest of that whole name and ".lock", which fits a
  // file name whatever the value's name is and is the same for every
  // spelling of it. Only the value's owner and the superuser may open it
  // (mode 0600, owned by the value's owner), so one who may only read the
  // value cannot take the lock, and a shared lock that she takes on the
  // value's file itself holds nothing off. The file stays for later appends;
  // a lock held by a process that died is gone with it. Whatever else is at
  // the name (another user's file, a link, a FIFO) is never used: the call
  // fails, and nothing is changed.
  SysError Lock(const std::string& name) {
    const std::string wanted = EncodeValueName(name);
    std::string lower = wanted;
    for (char& c : lower) c = ToAsciiLower(c);
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(Fnv1a64(lower)));
    const std::string lockName =
        "." + lower.substr(0, 32) + ".~" + digest + ".lock";
    // Whose the lock file is: the value's owner's, or for a value that does
    // not exist yet the caller's.
    std::string file;
    const SysError lookup = FindEntry(fd_.get(), wanted, false, &file);
    if (lookup != 0 && lookup != ENOENT) return lookup;
    struct stat value;
    if (lookup == 0 &&
        fstatat(fd_.get(), file.c_str(), &value, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastErrno();
    }
    const uid_t owner = lookup == 0 ? value.st_uid : geteuid();
    const gid_t group = lookup == 0 ? value.st_gid : getegid();
    // A lock file is never made for another user: she could then hold off,
    // or take away, what the caller's append puts in her key.
    if (owner != 0 && owner != geteuid()) return EPERM;
    UniqueFd fd;
    if (const SysError error = OpenLockFile(lockName, owner, group, &fd)) {
      return error;
    }
    const long deadline = MonotonicMs() + kValueLockWaitMs;
    long pauseMs = 1;
    for (;;) {
      const SysError locked = TakeWriteLock(fd.get());
      if (locked == 0) break;
      if (locked != EBUSY || MonotonicMs() >= deadline) return locked;
      const timespec pause = {0, pauseMs * 1000000L};
      nanosleep(&pause, nullptr);
      if (pauseMs < 32) pauseMs *= 2;
    }
    lock_ = std::move(fd);
    return 0;
  }

  // Opens the lock file `lockName` for writing, creating it (mode 0600,
  // owned by `owner` and `group`) when nothing has the name; EPERM for a
  // file there that is not the value's lock file.
  SysError OpenLockFile(const std::string& lockName, uid_t owner, gid_t group,
                        UniqueFd* fd) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      UniqueFd named(
          openat(fd_.get(), lockName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (named.get() < 0) {
        if (errno != ENOENT) return LastErrno();
        fd->reset(openat(fd_.get(), lockName.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                             O_NOCTTY | O_CLOEXEC,
                         0600));
        if (fd->get() < 0) {
          if (errno == EEXIST) continue;
          return LastErrno();
        }
        struct stat made;
        if (fstat(fd->get(), &made) != 0) return LastErrno();
        if ((made.st_uid != owner || made.st_gid != group) &&
            fchown(fd->get(), owner, group) != 0) {
          const SysError error = LastErrno();
          RemoveIfStill(fd_.get(), lockName, made);
          return error;
        }
        return 0;
      }
      struct stat status;
      if (fstat(named.get(), &status) != 0) return LastErrno();
      // A lock file of another user's, or one that others may open, would
      // let them hold the value's lock.
      if (!S_ISREG(status.st_mode) || status.st_nlink != 1 ||
          (status.st_uid != owner && status.st_uid != 0) ||
          (status.st_mode & 077) != 0) {
        return EPERM;
      }
      return Reopen(named.get(), fd_.get(), lockName.c_str(),
                    O_RDWR | O_NONBLOCK | O_NOCTTY, fd);
    }
    return EEXIST;
  }

  SysError Prepare(const std::string& name, const char* data, uint32_t size) {
    DropPrepared();
    std::string file;
    const SysError lookup =
        FindEntry(fd_.get(), EncodeValueName(name), false, &file);
    if (lookup != 0 && lookup != ENOENT) return lookup;
    const bool exists = lookup == 0;
    if (!exists) file = EncodeValueName(name);
    // A name that no file can have fails here, not at the commit.
    if (file.size() > 255) return ENAMETOOLONG;
    // The new file takes the old one's owner and mode: an administrator who
    // made a change log private keeps it private. A new value takes the
    // read bits of its key, so that a private key holds private values
    // whatever the caller's umask lets through, and only its owner may
    // write it: appends rename a new file into the key, which writing the
    // key allows, so a write bit for others would only let them rewrite
    // the records in place, even in a sticky key where they cannot replace
    // the file.
    struct stat model;
    if (exists
            ? fstatat(fd_.get(), file.c_str(), &model, AT_SYMLINK_NOFOLLOW) != 0
            : fstat(fd_.get(), &model) != 0) {
      return LastErrno();
    }
    if (exists && !S_ISREG(model.st_mode)) return kNotRegularFile;
    // The new file is never another user's: she could remove it before the
    // commit, after the change that it records was made.
    if (exists && model.st_uid != 0 && model.st_uid != geteuid()) return EPERM;
    const mode_t mode = model.st_mode & (exists ? 0777 : 0644);
    std::string temp;
    UniqueFd fd;
    if (const SysError error = CreateValueTemp(fd_.get(), file, &temp, &fd)) {
      return error;
    }
    SysError error = 0;
    struct stat made;
    if (fstat(fd.get(), &made) != 0) {
      // Without its identity the file cannot be told to be ours: it stays.
      return LastErrno();
    }
    if (exists &&
        (made.st_uid != model.st_uid || made.st_gid != model.st_gid) &&
        fchown(fd.get(), model.st_uid, model.st_gid) != 0) {
      error = LastErrno();
    }
    if (error == 0 && fchmod(fd.get(), mode) != 0) error = LastErrno();
    const char type[4] = {static_cast<char>(kRegBinary), 0, 0, 0};
    if (error == 0) error = WriteAll(fd.get(), type, 4);
    if (error == 0) error = WriteAll(fd.get(), data, size);
    if (error == 0 && fsync(fd.get()) != 0) error = LastErrno();
    if (close(fd.release()) != 0 && error == 0) error = LastErrno();
    // A value that does not exist yet gets its name now, as an empty
    // change log: the commit then renames over a name that is there, which
    // needs no room in the directory that a full file system could refuse.
    // Until then it is the empty log that a missing value stands for; it
    // goes again if the commit never comes.
    if (error == 0 && !exists) error = ReserveName(file, mode);
    if (error != 0) {
      RemoveIfStill(fd_.get(), temp, made);
      return error;
    }
    prepared_ = std::move(temp);
    preparedStatus_ = made;
    preparedFile_ = std::move(file);
    return 0;
  }

  // Makes `file`, a value's name that nothing holds, an empty REG_BINARY
  // value with `mode`, which DropPrepared takes away again.
  SysError ReserveName(const std::string& file, mode_t mode) {
    UniqueFd fd(openat(fd_.get(), file.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                           O_NOCTTY | O_CLOEXEC,
                       0600));
    if (fd.get() < 0) return LastErrno();
    struct stat made;
    if (fstat(fd.get(), &made) != 0) return LastErrno();
    const char type[4] = {static_cast<char>(kRegBinary), 0, 0, 0};
    SysError error = fchmod(fd.get(), mode) == 0 ? 0 : LastErrno();
    if (error == 0) error = WriteAll(fd.get(), type, 4);
    if (error == 0 && fsync(fd.get()) != 0) error = LastErrno();
    if (close(fd.release()) != 0 && error == 0) error = LastErrno();
    if (error != 0) {
      RemoveIfStill(fd_.get(), file, made);
      return error;
    }
    reserved_ = file;
    reservedStatus_ = made;
    return 0;
  }

  SysError Commit(const std::string& name) {
    if (prepared_.empty() ||
        !EqualIgnoringAsciiCase(EncodeValueName(name), preparedFile_)) {
      return EINVAL;
    }
    // Still the file this key wrote: a name that leads elsewhere now is not
    // put in the value's place.
    struct stat now;
    if (fstatat(fd_.get(), prepared_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastErrno();
    }
    if (!SameInode(now, preparedStatus_)) {
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    if (renameat(fd_.get(), prepared_.c_str(), fd_.get(),
                 preparedFile_.c_str()) != 0) {
      return LastErrno();
    }
    prepared_.clear();
    reserved_.clear();
    // The new value is in place and its data synced; a key directory that
    // cannot be synced leaves only the rename's durability to the system.
    fsync(fd_.get());
    return 0;
  }

  void DropPrepared() {
    if (!prepared_.empty()) {
      RemoveIfStill(fd_.get(), prepared_, preparedStatus_);
      prepared_.clear();
    }
    if (!reserved_.empty()) {
      RemoveIfStill(fd_.get(), reserved_, reservedStatus_);
      reserved_.clear();
    }
  }

  SysError CheckOwners(const std::string& name, std::string* why) {
    // Whoever may write a directory on the way may put a directory or a
    // value file of their own in the place of what it holds. Up to the
    // registry root, where every name is taken as it is, a sticky directory
    // (/tmp) lets nobody else move the caller's or the superuser's entries;
    // from HKEY_LOCAL_MACHINE down, where names are matched without regard
    // to case, another user could still add a name that matches, so none of
    // those directories may be writable by others at all. The directories
    // are those the key was opened through, as the walk found them.
    const std::vector<WalkedDirectory>& chain = chain_.directories;
    for (size_t i = 0; i < chain.size(); ++i) {
      const struct stat& st = chain[i].status;
      const bool othersMayAdd =
          i <= chain_.rootIndex && (st.st_mode & S_ISVTX) != 0;
      if (!WritableOnlyByOwner(chain[i].path, st, othersMayAdd, why)) {
        return EPERM;
      }
    }
    struct stat held;
    if (fstat(fd_.get(), &held) != 0) return LastErrno();
    if (!WritableOnlyByOwner(dir(), held, false, why)) return EPERM;
    std::string file;
    const SysError lookup =
        FindEntry(fd_.get(), EncodeValueName(name), false, &file);
    if (lookup == ENOENT) return 0;
    if (lookup != 0) return lookup;
    struct stat st;
    if (fstatat(fd_.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : LastErrno();
    }
    return WritableOnlyByOwner(dir() + "/" + file, st, false, why) ? 0 : EPERM;
  }

  KeyChain chain_;
  UniqueFd fd_;
  // The value's lock file, locked, while this key holds the value's lock.
  UniqueFd lock_;
  // The prepared value: the temporary file's name and status, and the value
  // file it goes over.
  std::string prepared_;
  struct stat preparedStatus_ = {};
  std::string preparedFile_;
  // The name of a new value that the prepared value reserved, and its file.
  std::string reserved_;
  struct stat reservedStatus_ = {};
};

// Walks to the key `path`: the registry root by the walk of path_walk.h,
// then HKEY_LOCAL_MACHINE and each component, found without regard to case,
// opened from the descriptor of the directory before it and never through
// a link, each a step that MayLeadTo allows. Sets *fd to the key's
// directory. With `location` set instead, the walk does not fail: it sets
// *location to the key's directory as far as it was found and the rest as
// given.
SysError WalkKeyPath(const std::string& path, KeyChain* chain, UniqueFd* fd,
                     std::string* location) {
  const std::string root = RegistryRoot();
  WalkRule rule;
  rule.goal = WalkGoal::kDirectory;
  WalkEnd end;
  std::string unsafeStep;
  SysError error = WalkPath(root, rule, &end, &unsafeStep, &chain->directories);
  UniqueFd at;
  std::string dir = error == 0 ? end.dirPath : root;
  if (error == 0) {
    chain->rootIndex = chain->directories.size() - 1;
    at = std::move(end.dir);
  }
  struct stat atStatus = end.dirStatus;
  const auto step = [&](const std::string& name) {
    UniqueFd next(openat(at.get(), name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return LastErrno();
    struct stat status;
    if (fstat(next.get(), &status) != 0) return LastErrno();
    if (!MayLeadTo(atStatus, status)) return ENOLINK;
    at = std::move(next);
    atStatus = status;
    chain->directories.push_back({dir + "/" + name, status});
    return 0;
  };
  if (error == 0) error = step(kMachineDirectory);
  dir += std::string("/") + kMachineDirectory;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t stop = path.find('\\', begin);
    if (stop == std::string::npos) stop = path.size();
    const std::string_view component =
        std::string_view(path).substr(begin, stop - begin);
    begin = stop + 1;
    if (component.empty()) continue;
    std::string found;
    if (error == 0) error = FindEntry(at.get(), component, true, &found);
    if (error == 0) error = step(found);
    if (error != 0 && location == nullptr) return error;
    dir += '/';
    dir += error == 0 ? found : std::string(component);
  }
  if (location != nullptr) {
    *location = dir;
    return 0;
  }
  *fd = std::move(at);
  return 0;
}

}  // namespace

std::string StandInKeyLocation(const std::string& path) {
  KeyChain chain;
  std::string location;
  static_cast<void>(WalkKeyPath(path, &chain, nullptr, &location));
  return location;
}

SysError OpenStandInKey(const std::string& path,
                        std::unique_ptr<RegistryKey>* key) {
  KeyChain chain;
  UniqueFd fd;
  if (const SysError error = WalkKeyPath(path, &chain, &fd, nullptr)) {
    return error;
  }
  if (faccessat(fd.get(), ".", R_OK | W_OK | X_OK, 0) != 0) {
    return LastErrno();
  }
  StandInKey* opened =
      new (std::nothrow) StandInKey(std::move(chain), fd.get());
  if (opened == nullptr) return ENOMEM;
  fd.release();
  key->reset(opened);
  return 0;
}

}  // namespace addline
