#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "platform.h"
#include "platform/unique_fd.h"

namespace addline_tool {

addline::CodePage ArgumentCodePage() {
  const addline::CodePage locale = addline::Env::Default()->AnsiCodePage();
  return locale.number() == addline::kAsciiCodePage
             ? addline::CodePage::FromNumber(addline::kUtf8CodePage)
             : locale;
}

addline::Eol NativeLineBreak() { return addline::Eol::kLf; }

addline::SysError HighestNumberedBackup(const std::string& path,
                                        unsigned long* highest) {
  *highest = 0;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                             : path.substr(0, slash);
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".~";
  struct CloseDir {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(directory.c_str()));
  if (dir == nullptr) return errno;
  while (const struct dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() < prefix.size() + 2 ||
        name.substr(0, prefix.size()) != prefix || name.back() != '~') {
      continue;
    }
    const std::string_view number =
        name.substr(prefix.size(), name.size() - prefix.size() - 1);
    if (number.empty() || number[0] == '0' ||
        number.find_first_not_of("0123456789") != std::string_view::npos ||
        number.size() > 9) {
      continue;
    }
    *highest = std::max(*highest, std::stoul(std::string(number)));
  }
  return 0;
}

bool ArgumentsAreWide() { return false; }

int DefaultUnmarkedCodePage() { return 0; }

std::string DescribeSysError(addline::SysError error) {
  switch (error) {
    case 0:
      return std::string();
    case ESTALE:
      return "the file was changed by another program during the call";
    case EBUSY:
      return "the file is in use by another program";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "a file that is not ours is in the way";
    case EBADMSG:
      return "the change log does not decode as whole records";
    case EMEDIUMTYPE:
      return "the value is not REG_BINARY, so it is no change log (it is "
             "left as it is)";
    default:
      return std::strerror(error);
  }
}

void UseBinaryStdout() {}

namespace {

// Sets `*identity` to the status of what `path` leads to, following links as
// the kernel allows; reads nothing and blocks on nothing (a FIFO included).
addline::SysError IdentityOf(const char* path, struct stat* identity) {
  const addline::UniqueFd fd(open(path, O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return fstat(fd.get(), identity) == 0 ? 0 : errno;
}

// Sets `*absolute` to `path` with every symbolic link resolved. realpath
// reads links instead of following them, so it is not held to the kernel's
// rules for following one (fs.protected_symlinks refuses another user's link
// in a sticky directory): the kernel follows them too, and the result must
// name what it reached. EAGAIN when the two differ, as when the file was
// replaced in between.
addline::SysError ResolveLinks(const std::string& path, std::string* absolute) {
  struct stat reached;
  if (const addline::SysError error = IdentityOf(path.c_str(), &reached)) {
    return error;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(path.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return errno != 0 ? errno : EIO;
  struct stat found;
  if (const addline::SysError error = IdentityOf(resolved.get(), &found)) {
    return error;
  }
  if (found.st_dev != reached.st_dev || found.st_ino != reached.st_ino) {
    return EAGAIN;
  }
  *absolute = resolved.get();
  return 0;
}

}  // namespace

addline::SysError ResolvePath(const std::string& path, bool followLinks,
                              std::string* absolute) {
  std::string directory = ".";
  std::string name = path;
  if (!followLinks) {
    // Trailing slashes belong to the name; the directory is what comes in
    // front of its last slash.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash != std::string::npos) {
      directory = slash == 0 ? "/" : path.substr(0, slash);
      name = path.substr(slash + 1);
    }
  }
  // Another program replacing the file while it is resolved makes the
  // kernel's and realpath's answers differ for a moment; a name that keeps
  // changing is given up on.
  constexpr int kAttempts = 8;
  addline::SysError error = EAGAIN;
  for (int i = 0; i < kAttempts && error == EAGAIN; ++i) {
    error = ResolveLinks(followLinks ? path : directory, absolute);
  }
  if (error != 0) return error;
  if (!followLinks) {
    if (absolute->back() != '/') *absolute += '/';
    *absolute += name;
  }
  return 0;
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

addline::SysError MakeAbsolute(const std::string& path, std::string* absolute) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return 0;
  }
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0),
                                                  &std::free);
  if (cwd == nullptr) return errno != 0 ? errno : EIO;
  *absolute = cwd.get();
  if (absolute->back() != '/') *absolute += '/';
  *absolute += path;
  return 0;
}

addline::SysError CreateFileIfMissing(const std::string& path,
                                      CreatedFile* created) {
  *created = CreatedFile();
  // O_EXCL also refuses a symbolic link, dangling or not: the file it
  // points to is not created behind the link.
  addline::UniqueFd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return errno == EEXIST ? 0 : errno;
  struct stat made;
  if (fstat(fd.get(), &made) == 0) {
    *created = {true, static_cast<uint64_t>(made.st_dev),
                static_cast<uint64_t>(made.st_ino)};
  }
  return close(fd.release()) == 0 ? 0 : errno;
}

void RemoveCreatedFile(const std::string& path, const CreatedFile& created) {
  if (!created.made) return;
  struct stat now;
  if (lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
      now.st_size != 0 || static_cast<uint64_t>(now.st_dev) != created.volume ||
      static_cast<uint64_t>(now.st_ino) != created.file) {
    return;
  }
  unlink(path.c_str());
}

bool NameExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

void SleepFor(int milliseconds) {
  struct timespec left = {milliseconds / 1000,
                          (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::u32string DecodeText(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  // The arguments' code page: the locale's, or UTF-8 for the C locale's
  // ASCII.
  const bool ascii = addline::Env::Default()->AnsiCodePage().number() ==
                     addline::kAsciiCodePage;
  const iconv_t cd =
      iconv_open("UTF-32LE", ascii ? "UTF-8" : nl_langinfo(CODESET));
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // An unknown codeset: only ASCII is certain.
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      out += byte < 0x80 ? char32_t{byte} : char32_t{0xDC00u + byte};
    }
    return out;
  }
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char units[4 * 64];
  while (inLeft > 0) {
    char* outPtr = units;
    size_t outLeft = sizeof(units);
    const size_t converted = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int error = converted == static_cast<size_t>(-1) ? errno : 0;
    for (const char* p = units; p < outPtr; p += 4) {
      out += static_cast<char32_t>(addline::LoadLittleEndian32(p));
    }
    if (error == EILSEQ || error == EINVAL) {
      // The byte that starts no character is kept as its escape; decoding
      // starts afresh behind it.
      out += char32_t{0xDC00u + static_cast<unsigned char>(*in)};
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else if (error != 0 && error != E2BIG) {
      for (; inLeft > 0; ++in, --inLeft) {
        out += char32_t{0xDC00u + static_cast<unsigned char>(*in)};
      }
    }
  }
  iconv_close(cd);
  return out;
}

std::string ChangeLogKeyLocation(std::string_view logKey) {
  return "the directory " +
         addline::Env::Default()->MachineKeyLocation(std::string(logKey)) +
         ", names matched without regard to case";
}

}  // namespace addline_tool
