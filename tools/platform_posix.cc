#include <grp.h>
#include <iconv.h>
#include <langinfo.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "platform.h"

namespace addline_tool {

addline::CodePage ArgumentCodePage() {
  const addline::CodePage locale = addline::Env::Default()->AnsiCodePage();
  return locale.number() == addline::kAsciiCodePage
             ? addline::CodePage::FromNumber(addline::kUtf8CodePage)
             : locale;
}

addline::Eol NativeLineBreak() { return addline::Eol::kLf; }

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
    case ENOLINK:
      return "a step on its path is not safe to follow";
    case EXDEV:
      return "it is a mount point (a file is mounted on its name), which no "
             "other file can take the place of";
    case EISNAM:
      // The backend's error for a FIFO, socket or device at a file's name.
      return "not a regular file";
    case ENOTRECOVERABLE:
      return "another program that was waiting to write the file writes the "
             "old one, which could not be put back";
    default:
      return std::strerror(error);
  }
}

void UseBinaryStdout() {}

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

bool HasPosixOwners() { return true; }

namespace {

// `name` as a number, when it is only digits and fits an ID.
bool NumberOf(const std::string& name, uint32_t* number) {
  if (name.empty() || name.size() > 10 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long value = std::strtoull(name.c_str(), nullptr, 10);
  // (uid_t) -1 means "no change" to chown.
  if (value >= 0xFFFFFFFFull) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

namespace {

// The number of the entry `name` of the user or group database, by its
// reentrant lookup `find` (getpwnam_r, getgrnam_r) and the entry's number
// `id`.
template <typename Entry, typename Id>
bool LookUp(const std::string& name,
            int (*find)(const char*, Entry*, char*, size_t, Entry**),
            Id Entry::*id, uint32_t* number) {
  if (NumberOf(name, number)) return true;
  Entry entry;
  Entry* found = nullptr;
  std::vector<char> buffer(1 << 16);
  if (find(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *number = static_cast<uint32_t>(found->*id);
  return true;
}

}  // namespace

bool UserNumber(const std::string& name, uint32_t* number) {
  return LookUp(name, getpwnam_r, &passwd::pw_uid, number);
}

bool GroupNumber(const std::string& name, uint32_t* number) {
  return LookUp(name, getgrnam_r, &group::gr_gid, number);
}

addline::SysError CheckNewFileAttributes(
    const addline::NewFileAttributes& attributes) {
  if (geteuid() == 0) return 0;
  if (attributes.owner && *attributes.owner != geteuid()) return EPERM;
  if (attributes.group && *attributes.group != getegid()) {
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    if (count < 0 || getgroups(count, groups.data()) != count) return errno;
    if (std::find(groups.begin(), groups.end(),
                  static_cast<gid_t>(*attributes.group)) == groups.end()) {
      return EPERM;
    }
  }
  return 0;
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
