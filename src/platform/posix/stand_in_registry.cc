// The registry stand-in of the POSIX backend: HKEY_LOCAL_MACHINE as a
// directory tree, one directory a key and one file a value (the file's
// first four bytes its type, little-endian, then the data), names found
// without regard to ASCII case. docs/change-log.md describes the files.
#include "platform/posix/stand_in_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "platform/posix/posix_io.h"

namespace addline {
namespace {

constexpr const char* kDefaultRegistryRoot = "/var/lib/addline/registry";
// What follows the registry root in the directory of HKEY_LOCAL_MACHINE.
constexpr const char* kMachineDirectory = "/HKEY_LOCAL_MACHINE";

// How long an append waits for another append to the same key to finish.
constexpr long kValueLockWaitMs = 10000;

// The directory that stands in for HKEY_LOCAL_MACHINE: the directory
// ADDLINE_REGISTRY_ROOT names (kDefaultRegistryRoot when it is unset or
// empty) followed by /HKEY_LOCAL_MACHINE. Each key below it is a directory,
// found without regard to case.
std::string StandInMachineRoot() {
  const char* root = std::getenv("ADDLINE_REGISTRY_ROOT");
  std::string dir = root != nullptr && root[0] != '\0'
                        ? std::string(root)
                        : std::string(kDefaultRegistryRoot);
  return dir + kMachineDirectory;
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

// Opens the value file `path` and reads its type. A file too short for its
// type is not a value of ours (EIO); one whose data does not fit in a 32-bit
// size is refused (EFBIG) rather than have its size wrap to a small one that
// the next write would shrink it to.
SysError OpenValueFile(int dir, const std::string& file, ValueFile* value) {
  value->fd.reset(openat(dir, file.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (value->fd.get() < 0) return LastErrno();
  struct stat st;
  if (fstat(value->fd.get(), &st) != 0) return LastErrno();
  // A FIFO or device swapped in since the listing is not a value.
  if (!S_ISREG(st.st_mode)) return EINVAL;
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
constexpr int kTempNameAttempts = 100;

// Creates a temporary file for a new content of the value file `file` in
// `dir`, exclusively and private to the caller: ".<file>.tmp", or, when that
// name holds anything at all (a killed call's leftover, another program's
// file, a link), ".<file>.tmp.<pid>.<n>". What holds a name is never opened,
// replaced or removed. Names of values never start with '.', so no temporary
// name is a value's.
SysError CreateValueTemp(int dir, const std::string& file, std::string* temp,
                         UniqueFd* fd) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                         O_NOCTTY | O_CLOEXEC;
  const std::string first = "." + file + ".tmp";
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    *temp = attempt == 0 ? first
                         : first + "." + std::to_string(getpid()) + "." +
                               std::to_string(attempt);
    const int opened = openat(dir, temp->c_str(), kFlags, 0600);
    if (opened >= 0) {
      fd->reset(opened);
      return 0;
    }
    if (errno != EEXIST) return LastErrno();
  }
  return EEXIST;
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

// A key is the descriptor of its directory, opened once: every later step
// goes to that directory, whatever its path names by then, so that a user
// who may rename a directory on the path cannot send a value's read or
// write into a directory of the superuser's.
class StandInKey final : public RegistryKey {
 public:
  // `dir` is the key's directory and `fd` its descriptor; the first
  // `rootLength` bytes of `dir` name the registry root, the directory that
  // holds HKEY_LOCAL_MACHINE.
  StandInKey(std::string dir, int fd, size_t rootLength)
      : dir_(std::move(dir)), fd_(fd), rootLength_(rootLength) {}

  SysError LockValue(const std::string& /*name*/) override {
    if (locked_) return 0;
    if (const SysError error =
            LockExclusiveWaiting(fd_.get(), kValueLockWaitMs)) {
      return error;
    }
    locked_ = true;
    return 0;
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

  SysError SetBinaryValue(const std::string& name, const char* data,
                          uint32_t size) override {
    return WithoutThrowing([&] { return WriteValue(name, data, size); });
  }

  SysError CheckWritableOnlyByOwner(const std::string& name,
                                    std::string* why) override {
    return WithoutThrowing([&] { return CheckOwners(name, why); });
  }

  void Flush() override {}

 private:
  SysError Open(const std::string& name, ValueFile* value) {
    std::string file;
    if (const SysError error =
            FindEntry(fd_.get(), EncodeValueName(name), false, &file)) {
      return error;
    }
    return OpenValueFile(fd_.get(), file, value);
  }

  SysError WriteValue(const std::string& name, const char* data,
                      uint32_t size) {
    std::string file;
    const SysError lookup =
        FindEntry(fd_.get(), EncodeValueName(name), false, &file);
    if (lookup != 0 && lookup != ENOENT) return lookup;
    const bool exists = lookup == 0;
    if (!exists) file = EncodeValueName(name);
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
    if (exists && !S_ISREG(model.st_mode)) return EINVAL;
    const mode_t mode = model.st_mode & (exists ? 0777 : 0644);
    std::string temp;
    UniqueFd fd;
    if (const SysError error = CreateValueTemp(fd_.get(), file, &temp, &fd)) {
      return error;
    }
    SysError error = 0;
    struct stat made;
    if (fstat(fd.get(), &made) != 0) error = LastErrno();
    if (error == 0 && exists &&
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
    if (error == 0 &&
        renameat(fd_.get(), temp.c_str(), fd_.get(), file.c_str()) != 0) {
      error = LastErrno();
    }
    if (error != 0) {
      unlinkat(fd_.get(), temp.c_str(), 0);
      return error;
    }
    // The new value is in place and its data synced; a key directory that
    // cannot be synced leaves only the rename's durability to the system.
    fsync(fd_.get());
    return 0;
  }

  SysError CheckOwners(const std::string& name, std::string* why) {
    // Whoever may write a directory on the way may put a directory or a
    // value file of their own in the place of what it holds. Above the
    // registry root, where every name is taken as it is, a sticky directory
    // (/tmp) lets nobody else move the caller's or the superuser's entries;
    // from HKEY_LOCAL_MACHINE down, where names are matched without regard
    // to case, another user could still add a name that matches, so none of
    // those directories may be writable by others at all.
    const std::string root = dir_.substr(0, rootLength_);
    std::unique_ptr<char, decltype(&std::free)> real(
        realpath(root.c_str(), nullptr), &std::free);
    if (real == nullptr) return LastErrno();
    const std::string above = real.get();
    struct stat st;
    for (size_t end = above.find('/', 1);; end = above.find('/', end + 1)) {
      const std::string dir =
          end == std::string::npos ? above : above.substr(0, end);
      if (stat(dir.c_str(), &st) != 0) return LastErrno();
      if (!WritableOnlyByOwner(dir, st, (st.st_mode & S_ISVTX) != 0, why)) {
        return EPERM;
      }
      if (end == std::string::npos) break;
    }
    if (stat("/", &st) != 0) return LastErrno();
    if (!WritableOnlyByOwner("/", st, (st.st_mode & S_ISVTX) != 0, why)) {
      return EPERM;
    }
    for (size_t end = dir_.find('/', rootLength_ + 1);;
         end = dir_.find('/', end + 1)) {
      const std::string dir =
          end == std::string::npos ? dir_ : dir_.substr(0, end);
      if (lstat(dir.c_str(), &st) != 0) return LastErrno();
      if (!WritableOnlyByOwner(dir, st, false, why)) return EPERM;
      if (end == std::string::npos) break;
    }
    // The directories checked are those of the key held only while its path
    // still leads to it.
    struct stat held;
    if (fstat(fd_.get(), &held) != 0) return LastErrno();
    if (!SameInode(held, st)) {
      *why = dir_ + " was replaced since the key was opened";
      return EPERM;
    }
    if (!WritableOnlyByOwner(dir_, held, false, why)) return EPERM;
    std::string file;
    const SysError lookup =
        FindEntry(fd_.get(), EncodeValueName(name), false, &file);
    if (lookup == ENOENT) return 0;
    if (lookup != 0) return lookup;
    const std::string path = dir_ + "/" + file;
    if (fstatat(fd_.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : LastErrno();
    }
    return WritableOnlyByOwner(path, st, false, why) ? 0 : EPERM;
  }

  std::string dir_;
  UniqueFd fd_;
  size_t rootLength_;
  bool locked_ = false;
};

}  // namespace

SysError WalkKeyPath(const std::string& path, bool keepMissing,
                     std::string* dir, size_t* rootLength, UniqueFd* fd) {
  *dir = StandInMachineRoot();
  *rootLength = dir->size() - std::strlen(kMachineDirectory);
  UniqueFd at(open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool missing = at.get() < 0;
  if (missing && !keepMissing) return LastErrno();
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    const std::string_view component =
        std::string_view(path).substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;
    std::string found;
    if (!missing) {
      SysError error = FindEntry(at.get(), component, true, &found);
      if (error == 0) {
        const int next =
            openat(at.get(), found.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) error = LastErrno();
        at.reset(next);
      }
      if (error != 0 && !keepMissing) return error;
      missing = error != 0;
    }
    *dir += '/';
    *dir += missing ? std::string(component) : found;
  }
  if (fd != nullptr) fd->reset(at.release());
  return 0;
}

SysError OpenStandInKey(const std::string& path,
                        std::unique_ptr<RegistryKey>* key) {
  std::string dir;
  size_t rootLength = 0;
  UniqueFd fd;
  if (const SysError error = WalkKeyPath(path, false, &dir, &rootLength, &fd)) {
    return error;
  }
  if (faccessat(fd.get(), ".", R_OK | W_OK | X_OK, 0) != 0) {
    return LastErrno();
  }
  StandInKey* opened =
      new (std::nothrow) StandInKey(std::move(dir), fd.get(), rootLength);
  if (opened == nullptr) return ENOMEM;
  fd.release();
  key->reset(opened);
  return 0;
}

}  // namespace addline
