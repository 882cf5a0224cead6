// Locating a configuration file in the Win32 backend: the path made whole
// and, where links are followed, the final path of what it names; the file
// that --create makes, and its removal, through handles.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/win32_handle.h"

namespace addline {
namespace {

// `path` as the wide calls reach it: a long one through \\?\, which makes it
// whole first.
SysError Reachable(const std::string& path, std::wstring* wide) {
  if (const SysError error = WideFromUtf8(path, wide)) return error;
  if (wide->size() >= MAX_PATH && wide->rfind(L"\\\\", 0) != 0) {
    std::string full;
    if (const SysError error = FullPathOf(path, &full)) return error;
    if (const SysError error = WideFromUtf8(full, wide)) return error;
    *wide = wide->rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC" + wide->substr(1)
                                         : L"\\\\?\\" + *wide;
  }
  return 0;
}

// The final path of what `path` names, every link on the way resolved.
SysError FinalPath(const std::string& path, std::string* absolute) {
  // A handle without data access asks nothing of the file's sharing, so a
  // file that another program holds still resolves.
  std::wstring wide;
  if (const SysError error = Reachable(path, &wide)) return error;
  UniqueHandle handle(CreateFileW(
      wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return LastWin32Error();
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
  const SysError error =
      length == 0 || length >= resolvedWide.size() ? LastWin32Error() : 0;
  handle.reset();
  // Wine answers "more data" for every name beyond MAX_PATH, however large
  // the buffer; the whole path as given stands in for the final one there.
  if (error == ERROR_MORE_DATA) return FullPathOf(path, absolute);
  if (error != 0) return error;
  resolvedWide.resize(length);
  std::string resolved;
  if (const SysError bad = Utf8FromWide(resolvedWide, &resolved)) return bad;
  // The result carries the \\?\ prefix of long paths, which the rest of the
  // system, and a later undo, does not need.
  if (resolved.rfind("\\\\?\\UNC\\", 0) == 0) {
    resolved = "\\\\" + resolved.substr(8);
  } else if (resolved.rfind("\\\\?\\", 0) == 0) {
    resolved = resolved.substr(4);
  }
  *absolute = std::move(resolved);
  return 0;
}

class Win32Location final : public FileLocation {
 public:
  Win32Location(std::string path, bool found)
      : path_(std::move(path)), found_(found) {}
  const std::string& path() const override { return path_; }
  bool found() const override { return found_; }

  bool created = false;
  DWORD volume = 0;
  uint64_t index = 0;

 private:
  std::string path_;
  bool found_;
};

}  // namespace

SysError Env::LocateFile(const std::string& path, LastLink lastLink,
                         std::unique_ptr<FileLocation>* location,
                         std::string* /*unsafeStep*/) {
  try {
    std::wstring wide;
    if (const SysError error = Reachable(path, &wide)) return error;
    // The attributes are those of a reparse point itself, not of its
    // target: a dangling link is a name that is taken.
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
      const SysError error = LastWin32Error();
      if (error != ERROR_FILE_NOT_FOUND) return error;
      std::string full;
      if (const SysError bad = FullPathOf(path, &full)) return bad;
      location->reset(new (std::nothrow) Win32Location(std::move(full), false));
      return *location == nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
    }
    std::string absolute;
    if (const SysError error = lastLink == LastLink::kFollow
                                   ? FinalPath(path, &absolute)
                                   : FullPathOf(path, &absolute)) {
      return error;
    }
    location->reset(new (std::nothrow)
                        Win32Location(std::move(absolute), true));
    return *location == nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

SysError Env::ClaimFileAt(const FileLocation& location,
                          std::unique_ptr<FileClaim>* claim) {
  return ClaimFile(location.path(), claim);
}

SysError Env::CreateMissingFile(FileLocation& location, bool* created) {
  auto& at = static_cast<Win32Location&>(location);
  *created = false;
  if (at.found()) return 0;
  try {
    std::wstring wide;
    if (const SysError error = Reachable(at.path(), &wide)) return error;
    UniqueHandle handle(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!handle.valid()) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                 ? 0
                 : LastWin32Error();
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle.get(), &info)) {
      at.created = true;
      at.volume = info.dwVolumeSerialNumber;
      at.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
      *created = true;
    }
    return handle.Close() ? 0 : LastWin32Error();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

void Env::RemoveCreatedFile(const FileLocation& location) {
  const auto& at = static_cast<const Win32Location&>(location);
  if (!at.created) return;
  try {
    // The file is checked and deleted through one handle that no other
    // program may write through meanwhile, so that what is deleted is what
    // was checked; a reparse point put in its place is opened as itself.
    std::wstring wide;
    if (Reachable(at.path(), &wide) != 0) return;
    const UniqueHandle handle(CreateFileW(
        wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle.get(), &info) &&
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 &&
        info.dwVolumeSerialNumber == at.volume &&
        (uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) ==
            at.index) {
      FILE_DISPOSITION_INFO disposition = {TRUE};
      SetFileInformationByHandle(handle.get(), FileDispositionInfo,
                                 &disposition, sizeof(disposition));
    }
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace addline
