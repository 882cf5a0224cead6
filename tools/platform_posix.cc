/*
 * Answers the tool's platform questions with POSIX calls: how a system error reads, whether a path
 * is absolute, how to sleep, and which characters a byte string holds. DecodeText converts from
 * the locale's codeset with iconv and turns each byte it cannot read into a lone low surrogate, so
 * that the byte still shows in the output. Nothing is kept between calls, but DecodeText depends
 * on the process's locale and MakeAbsolute on its current directory.
 */
#include <iconv.h>
#include <langinfo.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "platform.h"

namespace addline_tool {

addline::CodePage ArgumentCodePage() {
  return addline::Env::Default()->AnsiCodePage();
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
    case ENOLINK:
      return "a step on its path is not safe to follow";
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

// Joins without normalizing: from /home/a, "../b" becomes /home/a/../b. On failure *absolute is
// left untouched.
addline::SysError MakeAbsolute(const std::string& path, std::string* absolute) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return 0;
  }
  // With a null buffer getcwd allocates one by malloc, hence the release through free.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0),
                                                  &std::free);
  // A failure must not come back as 0, which means success, so EIO stands in for an unset errno.
  if (cwd == nullptr) return errno != 0 ? errno : EIO;
  *absolute = cwd.get();
  // The root directory already ends in a slash: "/" and "x" give "/x", not "//x".
  if (absolute->back() != '/') *absolute += '/';
  *absolute += path;
  return 0;
}

void SleepFor(int milliseconds) {
  // 1500 becomes 1 second and 500000000 nanoseconds, since tv_nsec has to stay below one billion.
  struct timespec left = {milliseconds / 1000,
                          (milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time still to sleep in `left`, so a signal does not
  // restart the full wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::u32string DecodeText(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const iconv_t cd = iconv_open("UTF-32LE", nl_langinfo(CODESET));
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // An unknown codeset: only ASCII is certain.
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      // Byte 0xE9 becomes U+DCE9, a value that no valid character has.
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
    // Characters converted in front of an error are already in `units`; appending them before the
    // escape keeps the order.
    for (const char* p = units; p < outPtr; p += 4) {
      out += static_cast<char32_t>(addline::LoadLittleEndian32(p));
    }
    // EINVAL is a character cut off by the end of the input. E2BIG only means that `units` is
    // full, and the next round goes on from `in`.
    if (error == EILSEQ || error == EINVAL) {
      // The byte that starts no character is kept as its escape; decoding
      // starts afresh behind it.
      out += char32_t{0xDC00u + static_cast<unsigned char>(*in)};
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else if (error != 0 && error != E2BIG) {
      // Any other error would repeat, so the whole rest is escaped, which also ends the outer
      // loop.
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
