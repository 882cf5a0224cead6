#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/utf16.h"
#include "platform.h"
#include "platform/win32_handle.h"

namespace addline_tool {

addline::CodePage ArgumentCodePage() {
  return addline::CodePage::FromNumber(CP_UTF8);
}

bool ArgumentsAreWide() { return true; }

addline::Eol NativeLineBreak() { return addline::Eol::kCrLf; }

int DefaultUnmarkedCodePage() {
  return addline::Env::Default()->AnsiCodePage().number();
}

namespace {

addline::SysError LastError() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<addline::SysError>(error) : ERROR_GEN_FAILURE;
}

// The tool's names are UTF-8, the wide calls' UTF-16. Names that are not
// UTF-8 give the "no translation" error: no character is guessed.
addline::SysError Wide(const std::string& utf8, std::wstring* wide) {
  std::u16string units;
  if (!addline::Utf8ToUtf16(utf8, &units)) return ERROR_NO_UNICODE_TRANSLATION;
  wide->assign(units.begin(), units.end());
  return 0;
}

// A system message as UTF-8: one with an unpaired surrogate comes out as the
// part in front of it, which is enough to read.
std::string Utf8(std::wstring_view wide) {
  std::string out;
  static_cast<void>(addline::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()),
                          wide.size()),
      &out));
  return out;
}

// A path as UTF-8. A name with an unpaired surrogate (NTFS allows them) has
// no UTF-8 form, and a path cut in front of it would name another file, so
// it gives the "no translation" error.
addline::SysError Utf8Path(std::wstring_view wide, std::string* out) {
  if (!addline::Utf16ToUtf8(
          std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()),
                              wide.size()),
          out)) {
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  return 0;
}

// GetFullPathNameW into a UTF-8 string.
addline::SysError FullPath(const std::string& path, std::string* full) {
  std::wstring wide;
  if (const addline::SysError error = Wide(path, &wide)) return error;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return LastError();
  std::wstring buffer(size, L'\0');
  const DWORD length =
      GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return LastError();
  buffer.resize(length);
  return Utf8Path(buffer, full);
}

}  // namespace

std::string DescribeSysError(addline::SysError error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_SUCCESS:
      return std::string();
    case ERROR_FILE_INVALID:
      return "the file was changed by another program during the call";
    case ERROR_SHARING_VIOLATION:
      return "the file is in use by another program";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_FILE_EXISTS:
      return "a file that is not ours is in the way";
    case ERROR_INVALID_DATA:
      return "the change log does not decode as whole records";
    case ERROR_DATATYPE_MISMATCH:
      return "the value is not REG_BINARY, so it is no change log (it is "
             "left as it is)";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = Utf8(std::wstring_view(text, length));
    // System messages end with a line break and often a full stop.
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' ||
            message.back() == '.' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

void UseBinaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

addline::SysError ResolvePath(const std::string& path, bool followLinks,
                              std::string* absolute) {
  if (!followLinks) return FullPath(path, absolute);
  // A handle without data access asks nothing of the file's sharing, so a
  // file that another program holds still resolves.
  std::wstring wide;
  if (const addline::SysError error = Wide(path, &wide)) return error;
  // A long path is opened through \\?\, which makes it whole first.
  if (wide.size() >= MAX_PATH && wide.rfind(L"\\\\", 0) != 0) {
    std::string full;
    if (const addline::SysError error = FullPath(path, &full)) return error;
    if (const addline::SysError error = Wide(full, &wide)) return error;
    wide = wide.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC" + wide.substr(1)
                                       : L"\\\\?\\" + wide;
  }
  addline::UniqueHandle handle(CreateFileW(
      wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return LastError();
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring resolvedWide(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(
      handle.get(), resolvedWide.data(),
      static_cast<DWORD>(resolvedWide.size()), kFlags);
  if (length >= resolvedWide.size()) {
    // Too small: the length asked for counts the terminating NUL (Wine's
    // does not), so one more is given.
    resolvedWide.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle.get(), resolvedWide.data(),
                                       static_cast<DWORD>(resolvedWide.size()),
                                       kFlags);
  }
  const addline::SysError error =
      length == 0 || length >= resolvedWide.size() ? LastError() : 0;
  handle.reset();
  // Wine answers "more data" for every name beyond MAX_PATH, however large
  // the buffer; the whole path as given stands in for the final one there.
  if (error == ERROR_MORE_DATA) return FullPath(path, absolute);
  if (error != 0) return error;
  resolvedWide.resize(length);
  std::string resolved;
  if (const addline::SysError bad = Utf8Path(resolvedWide, &resolved)) {
    return bad;
  }
  // The result carries the \\?\ prefix of long paths, which the rest of
  // the system, and a later undo, does not need.
  if (resolved.rfind("\\\\?\\UNC\\", 0) == 0) {
    resolved = "\\\\" + resolved.substr(8);
  } else if (resolved.rfind("\\\\?\\", 0) == 0) {
    resolved = resolved.substr(4);
  }
  *absolute = std::move(resolved);
  return 0;
}

bool IsAbsolutePath(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                           (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && separator(path[2]);
}

addline::SysError MakeAbsolute(const std::string& path, std::string* absolute) {
  return FullPath(path, absolute);
}

addline::SysError CreateFileIfMissing(const std::string& path,
                                      CreatedFile* created) {
  *created = CreatedFile();
  std::wstring wide;
  if (const addline::SysError error = Wide(path, &wide)) return error;
  addline::UniqueHandle handle(CreateFileW(wide.c_str(), GENERIC_WRITE, 0,
                                           nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? 0
               : LastError();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle.get(), &info)) {
    *created = {true, info.dwVolumeSerialNumber,
                uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  }
  return handle.Close() ? 0 : LastError();
}

void RemoveCreatedFile(const std::string& path, const CreatedFile& created) {
  if (!created.made) return;
  // The file is checked and deleted through one handle that no other
  // program may write through meanwhile, so that what is deleted is what
  // was checked; a reparse point put in its place is opened as itself.
  std::wstring wide;
  if (Wide(path, &wide) != 0) return;
  const addline::UniqueHandle handle(CreateFileW(
      wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle.get(), &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 &&
      info.dwVolumeSerialNumber == created.volume &&
      (uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) ==
          created.file) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                               sizeof(disposition));
  }
}

bool NameExists(const std::string& path) {
  // The attributes are those of a reparse point itself, not of its target.
  std::wstring wide;
  return Wide(path, &wide) == 0 &&
         GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

addline::SysError HighestNumberedBackup(const std::string& path,
                                        unsigned long* highest) {
  *highest = 0;
  std::wstring pattern;
  if (const addline::SysError error = Wide(path + ".~*~", &pattern)) {
    return error;
  }
  const size_t slash = path.find_last_of("\\/");
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".~";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : LastError();
  }
  do {
    const std::string name = Utf8(found.cFileName);
    if (name.size() < prefix.size() + 2 || name.back() != '~' ||
        _strnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    const std::string number =
        name.substr(prefix.size(), name.size() - prefix.size() - 1);
    if (number.empty() || number[0] == '0' || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    *highest = std::max(*highest, std::stoul(number));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

void SleepFor(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

std::u32string DecodeText(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += char32_t{byte};
      ++i;
      continue;
    }
    const size_t width =
        IsDBCSLeadByteEx(CP_ACP, byte) && i + 1 < bytes.size() ? 2 : 1;
    wchar_t units[2];
    const int count =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data() + i,
                            static_cast<int>(width), units, 2);
    if (count == 1) {
      out += static_cast<char32_t>(units[0]);
    } else if (count == 2 && units[0] >= 0xD800 && units[0] < 0xDC00) {
      out += static_cast<char32_t>(0x10000 + ((units[0] - 0xD800) << 10) +
                                   (units[1] - 0xDC00));
    } else {
      // Only the first byte is given up: the next one may start a
      // character of its own.
      out += char32_t{0xDC00u + byte};
      i += 1;
      continue;
    }
    i += width;
  }
  return out;
}

std::string ChangeLogKeyLocation(std::string_view logKey) {
  return "the registry key " +
         addline::Env::Default()->MachineKeyLocation(std::string(logKey));
}

}  // namespace addline_tool
