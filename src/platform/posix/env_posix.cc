// The POSIX backend: files through open/read/write/fsync/rename with flock
// standing in for the "no sharing" opens, and a registry stand-in kept as a
// directory tree (see the README for its format).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline {
namespace {

constexpr const char* kDefaultRegistryRoot = "/var/lib/addline/registry";

SysError LastErrno() { return errno != 0 ? errno : EIO; }

// Takes the lock that keeps other users of the file away; a lock held
// elsewhere means the file is in use.
SysError LockExclusive(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EBUSY : LastErrno();
  }
  return 0;
}

SysError WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (done == 0) return EIO;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

SysError ReadAll(int fd, char* buffer, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t done =
        pread(fd, buffer + *got, n - *got, static_cast<off_t>(*got));
    if (done < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (done == 0) break;
    *got += static_cast<size_t>(done);
  }
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename or a new file in `dir` durable.
SysError SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  const SysError error = fsync(fd) == 0 ? 0 : LastErrno();
  close(fd);
  return error;
}

// 0 when `path` is missing or the caller may write it. A rename needs only
// the directory's permission, so without this test a file marked read-only,
// or one the caller may not write, would be swapped for a writable copy;
// it keeps its content instead, as a read-only file does on Windows. A file
// without any write permission counts as read-only for the superuser too.
SysError CheckReplaceable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : LastErrno();
  if ((st.st_mode & 0222) == 0) return EACCES;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return LastErrno();
  }
  return 0;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }

  SysError Size(uint64_t* size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return LastErrno();
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    return ReadAll(fd_, buffer, n, got);
  }
  SysError Write(const char* data, size_t n) override {
    return WriteAll(fd_, data, n);
  }
  SysError Sync() override { return fsync(fd_) == 0 ? 0 : LastErrno(); }
  SysError Close() override {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : LastErrno();
  }

 private:
  int fd_;
};

// --- Registry stand-in -----------------------------------------------------

bool IsPlainNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The file name of a value: bytes outside A-Z a-z 0-9 . _ - and a leading '.'
// as %XX. The default (empty) value is "@", which no encoded name can be.
std::string EncodeValueName(std::string_view name) {
  if (name.empty()) return "@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsPlainNameByte(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The entry of `dir` whose name, or encoded name for values, matches `want`
// without regard to ASCII case and has the wanted kind. "." and ".." never
// match, so a key path cannot leave the tree. Returns ENOENT only when the
// directory was read whole and holds no such entry: a directory that cannot
// be read is an error, not an empty key, since taking it for one would let
// the next write replace a change log that is still there.
SysError FindEntry(const std::string& dir, std::string_view want,
                   bool directory, std::string* found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return LastErrno();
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
    if (!EqualsIgnoringAsciiCase(name, want)) continue;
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

SysError ReadWholeFile(const std::string& path, std::string* content) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  struct stat st;
  SysError error = fstat(fd, &st) == 0 ? 0 : LastErrno();
  if (error == 0) {
    content->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    error = ReadAll(fd, content->data(), content->size(), &got);
    content->resize(got);
  }
  close(fd);
  return error;
}

class StandInKey final : public RegistryKey {
 public:
  explicit StandInKey(std::string dir) : dir_(std::move(dir)) {}

  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    std::string content;
    const SysError error = Load(name, &content);
    if (error != 0) return error;
    *type = DecodeType(content);
    *size = static_cast<uint32_t>(content.size() - 4);
    return 0;
  }

  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    std::string content;
    const SysError error = Load(name, &content);
    if (error != 0) return error;
    const size_t n = content.size() - 4;
    if (n > *size) return EOVERFLOW;
    std::memcpy(buffer, content.data() + 4, n);
    *size = static_cast<uint32_t>(n);
    return 0;
  }

  SysError SetBinaryValue(const std::string& name, const char* data,
                          uint32_t size) override {
    std::string file;
    const SysError lookup =
        FindEntry(dir_, EncodeValueName(name), false, &file);
    if (lookup == ENOENT) {
      file = EncodeValueName(name);
    } else if (lookup != 0) {
      return lookup;
    }
    // Names of values never start with '.', so the temporary name is free.
    const std::string temp = dir_ + "/." + file + ".tmp";
    const std::string target = dir_ + "/" + file;
    const int fd =
        open(temp.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return LastErrno();
    const char type[4] = {static_cast<char>(kRegBinary), 0, 0, 0};
    SysError error = WriteAll(fd, type, 4);
    if (error == 0) error = WriteAll(fd, data, size);
    if (error == 0 && fsync(fd) != 0) error = LastErrno();
    if (close(fd) != 0 && error == 0) error = LastErrno();
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) {
      error = LastErrno();
    }
    if (error != 0) {
      unlink(temp.c_str());
      return error;
    }
    SyncDirectory(dir_);
    return 0;
  }

  void Flush() override {}

 private:
  static uint32_t DecodeType(const std::string& content) {
    uint32_t type = 0;
    for (int i = 3; i >= 0; --i) {
      type = (type << 8) | static_cast<unsigned char>(content[i]);
    }
    return type;
  }

  SysError Load(const std::string& name, std::string* content) {
    std::string file;
    if (const SysError error =
            FindEntry(dir_, EncodeValueName(name), false, &file)) {
      return error;
    }
    const SysError error = ReadWholeFile(dir_ + "/" + file, content);
    if (error != 0) return error;
    // A file too short for its type field is not a value of ours.
    return content->size() < 4 ? EIO : 0;
  }

  std::string dir_;
};

class PosixEnv final : public Env {
 public:
  SysError OpenForReading(const std::string& path,
                          std::unique_ptr<File>* file) override {
    const int fd =
        open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LastErrno();
    auto opened = std::make_unique<PosixFile>(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return LastErrno();
    // Only a regular file is a configuration file: reading a FIFO could
    // hang, and replacing a device node would destroy it.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (const SysError error = LockExclusive(fd)) return error;
    *file = std::move(opened);
    return 0;
  }

  SysError CreateForWriting(const std::string& path,
                            const std::string& model_path,
                            std::unique_ptr<File>* file) override {
    struct stat model;
    const mode_t mode =
        stat(model_path.c_str(), &model) == 0 ? (model.st_mode & 0777) : 0600;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = true;
    // Created private first; the model's permissions follow once the file is
    // known to be ours and empty.
    int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = open(path.c_str(), kFlags);
    }
    if (fd < 0) return LastErrno();
    auto opened = std::make_unique<PosixFile>(fd);
    SysError error = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      error = LastErrno();
    } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      // A FIFO, device or a second name of another file is not a leftover
      // of ours; it is left as it is.
      error = EEXIST;
    }
    if (error == 0) error = LockExclusive(fd);
    if (error == 0 && ftruncate(fd, 0) != 0) error = LastErrno();
    if (error == 0 && fchmod(fd, mode) != 0) error = LastErrno();
    if (error != 0) {
      if (created) unlink(path.c_str());
      return error;
    }
    *file = std::move(opened);
    return 0;
  }

  SysError Delete(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? 0 : LastErrno();
  }

  SysError ReplaceFile(const std::string& from,
                       const std::string& to) override {
    if (const SysError error = CheckReplaceable(to)) return error;
    if (rename(from.c_str(), to.c_str()) != 0) return LastErrno();
    // The new content is in place once rename returns; syncing the
    // directory only makes that survive a power cut, so its failure does
    // not turn the replacement into a failure.
    SyncDirectory(DirectoryOf(to));
    return 0;
  }

  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override {
    const char* root = std::getenv("ADDLINE_REGISTRY_ROOT");
    std::string dir = (root != nullptr && root[0] != '\0')
                          ? std::string(root)
                          : std::string(kDefaultRegistryRoot);
    dir += "/HKEY_LOCAL_MACHINE";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return LastErrno();
    size_t begin = 0;
    while (begin <= path.size()) {
      size_t end = path.find('\\', begin);
      if (end == std::string::npos) end = path.size();
      const std::string_view component =
          std::string_view(path).substr(begin, end - begin);
      begin = end + 1;
      if (component.empty()) continue;
      std::string found;
      if (const SysError error = FindEntry(dir, component, true, &found)) {
        return error;
      }
      dir += "/" + found;
    }
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return LastErrno();
    *key = std::make_unique<StandInKey>(std::move(dir));
    return 0;
  }

  SysError ErrorCode(ErrorKind kind) const override {
    switch (kind) {
      case ErrorKind::kValueNotFound:
        return ENOENT;
      case ErrorKind::kOutOfMemory:
        return ENOMEM;
      case ErrorKind::kTooLarge:
        return EFBIG;
      case ErrorKind::kIo:
        return EIO;
    }
    return EIO;
  }

  void SetLastError(SysError error) override { errno = error; }

  CodePage AnsiCodePage() override {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && value[0] != '\0') {
        return CodePage::FromLocaleName(value);
      }
    }
    return CodePage();
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

}  // namespace addline
