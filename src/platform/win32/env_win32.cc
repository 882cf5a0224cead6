// The Win32 backend: files through CreateFileW, one edit of a file at a time
// through a named mutex keyed by the file's identity and the file's handle
// held from the claim to the replacement so that nobody else writes it, the
// replacement through MoveFileExW onto a temporary file that this call
// created and gave the old file's attributes and security, the change log in
// the registry below HKEY_LOCAL_MACHINE with a named mutex per value, and the
// ANSI code page from GetACP and GetCPInfo.
//
// Every path, key path and value name arrives in UTF-8 (PathCodePage) and
// goes to the wide calls through WideText, the one conversion here; a path
// too long for the plain form, the names made beside a file included, is
// made whole and given the \\?\ prefix, so that no path stops at MAX_PATH.
//
// Nothing here throws: every allocation is new (std::nothrow), so that a
// handle or a mutex is never left behind by exhausted memory.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "platform/env.h"
#include "platform/win32/path_walk.h"
#include "platform/win32/sharing_wait.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/win32_handle.h"

namespace addline {
namespace {

using win32::IsHeldOpen;
using win32::SharingWait;

// One ReadFile or WriteFile request moves at most this many bytes, so that
// the count fits a DWORD.
constexpr size_t kMaxRequest = size_t{1} << 30;

// How long the replacement tries to move the new file over the old one with
// the claim's handle let go, while another handle to the old file is open,
// before it keeps writers away again and moves the old file aside instead.
constexpr ULONGLONG kOpenMoveWaitMs = 5;

// How many names the old file tries while it moves aside for the new one.
constexpr int kAsideAttempts = 16;

// The flags of a rename by handle: replace a file at the target; and do so
// also while it is open for sharing deletion (FILE_RENAME_FLAG_POSIX_
// SEMANTICS).
constexpr DWORD kReplaceIfExists = 0x1;
constexpr DWORD kPosix = 0x2;

// The file attributes that the replacement takes over from the old file.
// Read-only files are refused before it comes to that; compression and
// encryption are not attributes that can be set this way.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

// The flags of every open: whatever answers at a path that the caller named
// (the server of a named pipe, say) may learn who the caller is but not act
// as the caller.
constexpr DWORD kOpenFlags =
    FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// The thread's last error after a failed call; never 0, so that a call that
// fails without saying why still counts as a failure.
SysError LastError() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? static_cast<SysError>(error)
                                : ERROR_GEN_FAILURE;
}

// A UTF-8 name of the layers above as the NUL-terminated UTF-16 that the
// wide calls take.
class WideText {
 public:
  WideText() = default;
  WideText(WideText&&) = default;
  WideText& operator=(WideText&&) = default;

  // A key path or a value name: the characters as they are. Text that is
  // not UTF-8 gives the "no translation" error: no character is guessed.
  SysError From(std::string_view utf8) { return Join({}, utf8); }

  // A file's path. One that the plain form cannot take (MAX_PATH or more
  // characters once it is made whole) is made whole and prefixed: \\?\C:\...
  // or \\?\UNC\server\share\.... A path given with \\?\ or \\.\ already
  // stays as it is.
  SysError FromPath(std::string_view utf8) {
    if (const SysError error = Join({}, utf8)) return error;
    return MakeReachable();
  }

  // The path of the name `utf8` in the directory `directory` (UTF-16, a
  // path's part up to and with its last separator, or empty), as FromPath
  // gives it.
  SysError FromPathIn(std::wstring_view directory, std::string_view utf8) {
    if (const SysError error = Join(directory, utf8)) return error;
    return MakeReachable();
  }

  // `path` made whole (GetFullPathNameW): the current directory in front of
  // a relative path, "." and ".." taken out; a \\?\ path stays as it is.
  SysError FromWhole(const WideText& path) {
    const DWORD needed = GetFullPathNameW(path.get(), 0, nullptr, nullptr);
    if (needed == 0) return LastError();
    if (const SysError error = Reserve(needed)) return error;
    const DWORD length =
        GetFullPathNameW(path.get(), needed, text_.get(), nullptr);
    if (length == 0 || length >= needed) return LastError();
    length_ = length;
    return 0;
  }

  // `base` with `suffix` behind it (a name beside another, as the other's
  // path already reaches it).
  SysError CopyWithSuffix(const WideText& base, std::wstring_view suffix) {
    if (const SysError error = Reserve(base.size() + suffix.size())) {
      return error;
    }
    std::wmemcpy(text_.get(), base.get(), base.size());
    std::wmemcpy(text_.get() + base.size(), suffix.data(), suffix.size());
    length_ = base.size() + suffix.size();
    text_[length_] = L'\0';
    return 0;
  }

  const wchar_t* get() const { return text_.get(); }
  wchar_t* data() { return text_.get(); }
  size_t size() const { return length_; }
  std::wstring_view view() const { return {text_.get(), length_}; }
  // Empty again; the room stays.
  void clear() {
    length_ = 0;
    if (text_ != nullptr) text_[0] = L'\0';
  }

 private:
  // `head` followed by `utf8` converted.
  SysError Join(std::wstring_view head, std::string_view utf8) {
    length_ = 0;
    if (utf8.size() >= size_t{INT_MAX}) return ERROR_FILENAME_EXCED_RANGE;
    const int size = static_cast<int>(utf8.size());
    const int units = size == 0
                          ? 0
                          : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                                utf8.data(), size, nullptr, 0);
    if (size != 0 && units == 0) return LastError();
    const size_t total = head.size() + static_cast<size_t>(units);
    if (const SysError error = Reserve(total)) return error;
    if (!head.empty()) std::wmemcpy(text_.get(), head.data(), head.size());
    if (units != 0) {
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                          text_.get() + head.size(), units);
    }
    text_[total] = L'\0';
    length_ = total;
    return 0;
  }

  // The prefixed whole form of the path held, where the plain one is too
  // long.
  SysError MakeReachable() {
    const std::wstring_view given = view();
    if (given.substr(0, 4) == L"\\\\?\\" || given.substr(0, 4) == L"\\\\.\\") {
      return 0;
    }
    const DWORD needed = GetFullPathNameW(text_.get(), 0, nullptr, nullptr);
    if (needed == 0) return LastError();
    if (needed <= MAX_PATH) return 0;  // the whole path fits, NUL included
    WideText full;
    if (const SysError error = full.Reserve(needed)) return error;
    const DWORD length =
        GetFullPathNameW(text_.get(), needed, full.text_.get(), nullptr);
    if (length == 0 || length >= needed) return LastError();
    const std::wstring_view whole(full.text_.get(), length);
    const bool unc = whole.substr(0, 2) == L"\\\\";
    const std::wstring_view prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const std::wstring_view rest = unc ? whole.substr(1) : whole;
    if (const SysError error = Reserve(prefix.size() + rest.size())) {
      return error;
    }
    std::wmemcpy(text_.get(), prefix.data(), prefix.size());
    std::wmemcpy(text_.get() + prefix.size(), rest.data(), rest.size());
    length_ = prefix.size() + rest.size();
    text_[length_] = L'\0';
    return 0;
  }

  // Room for `units` characters and the NUL, without keeping the old ones.
  SysError Reserve(size_t units) {
    if (units < capacity_) return 0;
    text_.reset(new (std::nothrow) wchar_t[units + 1]);
    capacity_ = text_ != nullptr ? units + 1 : 0;
    return text_ != nullptr ? 0 : ERROR_NOT_ENOUGH_MEMORY;
  }

  std::unique_ptr<wchar_t[]> text_;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}

  SysError Size(uint64_t* size) override {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_.get(), &length)) return LastError();
    *size = static_cast<uint64_t>(length.QuadPart);
    return 0;
  }

  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    *got = 0;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) {
      return LastError();
    }
    while (*got < n) {
      const DWORD want = static_cast<DWORD>(std::min(n - *got, kMaxRequest));
      DWORD done = 0;
      if (!ReadFile(handle_.get(), buffer + *got, want, &done, nullptr)) {
        return LastError();
      }
      if (done == 0) break;  // the end of the file
      *got += done;
    }
    return 0;
  }

  SysError Write(const char* data, size_t n) override {
    while (n > 0) {
      const DWORD want = static_cast<DWORD>(std::min(n, kMaxRequest));
      DWORD done = 0;
      if (!WriteFile(handle_.get(), data, want, &done, nullptr))
        return LastError();
      if (done == 0) return ERROR_WRITE_FAULT;
      data += done;
      n -= done;
    }
    return 0;
  }

  SysError Sync() override {
    return FlushFileBuffers(handle_.get()) ? 0 : LastError();
  }

  SysError Close() override { return handle_.Close() ? 0 : LastError(); }

 private:
  UniqueHandle handle_;
};

// Deletes the file open as `handle` (opened with DELETE access) and closes
// it: the file removed is the one that was opened, whatever its name names
// by now.
void DeleteAndClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                             sizeof disposition);
  CloseHandle(handle);
}

void CloseOnly(HANDLE handle) { CloseHandle(handle); }

// Hands an open handle to a File; gives it to `discard` when there is no
// memory for the wrapper.
SysError Wrap(HANDLE handle, std::unique_ptr<File>* file,
              void (*discard)(HANDLE) = &CloseOnly) {
  File* wrapper = new (std::nothrow) Win32File(handle);
  if (wrapper == nullptr) {
    discard(handle);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  file->reset(wrapper);
  return 0;
}

// Writes `value` as `digits` lower-case hex digits at *out and moves *out
// past them.
void PutHex(uint64_t value, int digits, char** out) {
  for (int i = digits - 1; i >= 0; --i) {
    (*out)[i] = HexDigit(value & 0xF);
    value >>= 4;
  }
  *out += digits;
}

// Creates or opens the mutex `Global\<name>` with `security` and `access`,
// or `Local\<name>` where the global namespace is closed to the caller.
SysError CreateMutexIn(const char* name, SECURITY_ATTRIBUTES* security,
                       DWORD access, HANDLE* mutex) {
  char fullName[96];
  for (const char* space : {"Global\\", "Local\\"}) {
    const size_t spaceLength = std::strlen(space);
    const size_t nameLength = std::strlen(name);
    if (spaceLength + nameLength >= sizeof fullName) return ERROR_INVALID_NAME;
    std::memcpy(fullName, space, spaceLength);
    std::memcpy(fullName + spaceLength, name, nameLength + 1);
    *mutex = CreateMutexExA(security, fullName, 0, access);
    if (*mutex != nullptr) return 0;
  }
  return LastError();
}

// Creates or opens the mutex `Global\<name>`, or `Local\<name>` where the
// global namespace is closed to the caller (a restricted or sandboxed
// process). Any user may wait for it and release it, so that calls of
// different users on one file keep off each other.
SysError OpenNamedMutex(const char* name, HANDLE* mutex) {
  alignas(DWORD) char world[SECURITY_MAX_SID_SIZE];
  DWORD worldSize = sizeof world;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize)) {
    return LastError();
  }
  alignas(DWORD) char aclBuffer[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                SECURITY_MAX_SID_SIZE];
  ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
  constexpr DWORD kAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, kAccess, world) ||
      !InitializeSecurityDescriptor(&descriptor,
                                    SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
    return LastError();
  }
  SECURITY_ATTRIBUTES security = {sizeof security, &descriptor, FALSE};
  return CreateMutexIn(name, &security, kAccess, mutex);
}

// Takes `mutex`, waiting at most `waitMs`; the "in use" error when the wait
// runs out. A mutex abandoned by a holder that died is taken over: a call
// that dies leaves at most its own temporary file behind, which the next
// call goes round.
SysError TakeMutex(HANDLE mutex, DWORD waitMs) {
  switch (WaitForSingleObject(mutex, waitMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return 0;
    case WAIT_TIMEOUT:
      return ERROR_SHARING_VIOLATION;
    default:
      return LastError();
  }
}

void ReleaseAndClose(HANDLE mutex) {
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// What makes a file the same file whatever path names it.
struct FileIdentity {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Opens the existing regular file at `path` with `access` and `share`.
SysError OpenRegularFile(const wchar_t* path, DWORD access, DWORD share,
                         UniqueHandle* file, BY_HANDLE_FILE_INFORMATION* info) {
  UniqueHandle handle(CreateFileW(path, access, share, nullptr, OPEN_EXISTING,
                                  kOpenFlags, nullptr));
  if (!handle.valid()) return LastError();
  // Only a file on disk is a configuration file: a pipe or a device could
  // block the read or have no size.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return ERROR_NOT_SUPPORTED;
  if (!GetFileInformationByHandle(handle.get(), info)) return LastError();
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  file->reset(handle.release());
  return 0;
}

// OpenRegularFile, waiting out another program that has the file open in a
// way that `share` does not allow (a writer, where writing is not shared).
SysError OpenWaiting(const wchar_t* path, DWORD access, DWORD share,
                     UniqueHandle* file, BY_HANDLE_FILE_INFORMATION* info) {
  SharingWait wait;
  for (;;) {
    const SysError error = OpenRegularFile(path, access, share, file, info);
    if (error != ERROR_SHARING_VIOLATION || !wait.Again()) return error;
  }
}

// Opens `path` for a look at it, with `flags`. The handle reads data (where
// the caller may) and shares everything but deletion: only a handle that
// reads or writes data keeps another program's deletion off, and a file
// deleted while any other handle is open stays, pending deletion, until that
// handle closes, so that the program that deleted it to make it anew cannot
// (and the file is gone afterwards). So no look lets a deletion through.
HANDLE OpenToLook(const wchar_t* path, DWORD flags) {
  const HANDLE handle = CreateFileW(path, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
    return handle;
  }
  return CreateFileW(path, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// The identity of what is at `path` itself: a reparse point (a symbolic
// link, a junction) is looked at, not followed.
SysError IdentityAt(const wchar_t* path, FileIdentity* identity,
                    DWORD* attributes) {
  UniqueHandle handle(OpenToLook(path, kOpenFlags |
                                           FILE_FLAG_OPEN_REPARSE_POINT |
                                           FILE_FLAG_BACKUP_SEMANTICS));
  if (!handle.valid()) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return LastError();
  *identity = IdentityOf(info);
  *attributes = info.dwFileAttributes;
  return 0;
}

// The mutex that one edit of the file `identity` holds.
SysError OpenFileMutex(const FileIdentity& identity, HANDLE* mutex) {
  char name[64] = "addline-file-";
  char* out = name + std::strlen(name);
  PutHex(identity.volume, 8, &out);
  *out++ = '-';
  PutHex(identity.indexHigh, 8, &out);
  PutHex(identity.indexLow, 8, &out);
  *out = '\0';
  return OpenNamedMutex(name, mutex);
}

// Whatever the replacement takes over from the file it replaces.
class FileMetadata {
 public:
  FileMetadata() = default;
  FileMetadata(const FileMetadata&) = delete;
  FileMetadata& operator=(const FileMetadata&) = delete;
  ~FileMetadata() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }

  // Reads the attributes and the owner, group and DACL of the open file
  // `handle` (opened with READ_CONTROL and FILE_READ_ATTRIBUTES). A volume
  // that keeps no security (FAT) gives none, which is not a failure; any
  // other failure is, since a replacement with another DACL could open the
  // file to users that it was closed to.
  SysError Read(HANDLE handle) {
    // FileBasicInfo, not GetFileInformationByHandle: the attributes alone,
    // without asking the volume for its serial number.
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                      sizeof basic)) {
      return LastError();
    }
    attributes_ = basic.FileAttributes;
    SysError error = static_cast<SysError>(GetSecurityInfo(
        handle, SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
            DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &descriptor_));
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      descriptor_ = nullptr;
      error = 0;
    }
    return error;
  }

  DWORD attributes() const { return attributes_; }
  bool hasSecurity() const { return descriptor_ != nullptr; }

  // Fills `out` with the owner, group and DACL of the descriptor; the
  // DACL's protection from inheritance goes with it.
  SysError Describe(SECURITY_DESCRIPTOR* out) const {
    if (!InitializeSecurityDescriptor(out, SECURITY_DESCRIPTOR_REVISION)) {
      return LastError();
    }
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    BOOL daclPresent = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorOwner(descriptor_, &owner, &defaulted) ||
        !GetSecurityDescriptorGroup(descriptor_, &group, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor_, &daclPresent, &dacl,
                                   &defaulted) ||
        !GetSecurityDescriptorControl(descriptor_, &control, &revision)) {
      return LastError();
    }
    constexpr SECURITY_DESCRIPTOR_CONTROL kDaclControl =
        SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
    if ((owner != nullptr && !SetSecurityDescriptorOwner(out, owner, FALSE)) ||
        (group != nullptr && !SetSecurityDescriptorGroup(out, group, FALSE)) ||
        !SetSecurityDescriptorDacl(out, daclPresent, dacl, FALSE) ||
        !SetSecurityDescriptorControl(out, kDaclControl,
                                      control & kDaclControl)) {
      return LastError();
    }
    return 0;
  }

 private:
  DWORD attributes_ = 0;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// SeRestorePrivilege, which lets a caller give a file any owner, enabled in
// the calling thread's token while the object lives, where the caller holds
// it; the token is as it was afterwards. A thread that impersonates nobody
// gets a copy of the process's token for the time, so that the process's
// own token and its other threads never see the change.
class RestorePrivilege {
 public:
  RestorePrivilege() {
    constexpr DWORD kAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), kAccess, TRUE, &token)) {
      if (GetLastError() != ERROR_NO_TOKEN ||
          !ImpersonateSelf(SecurityImpersonation)) {
        return;
      }
      impersonating_ = true;
      if (!OpenThreadToken(GetCurrentThread(), kAccess, TRUE, &token)) return;
    }
    token_.reset(token);
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege",
                               &wanted.Privileges[0].Luid)) {
      return;
    }
    DWORD size = sizeof previous_;
    // Succeeds with ERROR_NOT_ALL_ASSIGNED where the caller lacks it.
    enabled_ = AdjustTokenPrivileges(token_.get(), FALSE, &wanted,
                                     sizeof previous_, &previous_, &size) &&
               GetLastError() == ERROR_SUCCESS;
  }
  RestorePrivilege(const RestorePrivilege&) = delete;
  RestorePrivilege& operator=(const RestorePrivilege&) = delete;
  ~RestorePrivilege() {
    if (enabled_)
      AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr,
                            nullptr);
    // The token goes before the thread stops impersonating.
    token_.reset();
    if (impersonating_) RevertToSelf();
  }
  bool enabled() const { return enabled_; }

 private:
  UniqueHandle token_;
  bool impersonating_ = false;
  bool enabled_ = false;
  TOKEN_PRIVILEGES previous_ = {};
};

// Creates `path`, which must not exist, for writing with no sharing and the
// security of `model`: its owner, group and DACL, set as the file is made,
// so that it never exists with any other. Where the caller may not give a
// file that owner, the creation is tried once more with SeRestorePrivilege
// enabled, where the caller holds it; otherwise the call fails
// (ERROR_INVALID_OWNER and the like) and nothing was made, so that a file is
// never replaced by one that another user owns or that others may open.
SysError CreateNew(const wchar_t* path, const FileMetadata& model,
                   HANDLE* handle) {
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES security = {sizeof security, &descriptor, FALSE};
  if (model.hasSecurity()) {
    if (const SysError error = model.Describe(&descriptor)) {
      return error;
    }
  }
  auto create = [&] {
    // A reparse point at `path` is an existing name, not a way elsewhere.
    *handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                          model.hasSecurity() ? &security : nullptr, CREATE_NEW,
                          kOpenFlags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return *handle != INVALID_HANDLE_VALUE ? 0 : LastError();
  };
  const SysError error = create();
  if (!model.hasSecurity() ||
      (error != ERROR_INVALID_OWNER && error != ERROR_INVALID_PRIMARY_GROUP &&
       error != ERROR_PRIVILEGE_NOT_HELD)) {
    return error;
  }
  const RestorePrivilege privilege;
  return privilege.enabled() ? create() : error;
}

// What a write, truncation, rename or removal by another program changes.
struct FileState {
  FileIdentity identity;
  uint64_t size;
  FILETIME lastWrite;
  bool operator==(const FileState& o) const {
    return identity == o.identity && size == o.size &&
           lastWrite.dwLowDateTime == o.lastWrite.dwLowDateTime &&
           lastWrite.dwHighDateTime == o.lastWrite.dwHighDateTime;
  }
};

FileState StateOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {IdentityOf(info),
          (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          info.ftLastWriteTime};
}

// A claimed file: the mutex of its identity and the file's own handle, which
// shares reading (and, from the replacement on, deletion) but never writing,
// both held until the claim ends; the file's state and what its name was
// (the file itself or a reparse point leading to it) when the claim was
// taken; the path that an administrator's walk holds; and the names that the
// claim made beside it.
class Win32Claim final : public FileClaim {
 public:
  Win32Claim(HANDLE mutex, HANDLE file, const FileState& noted,
             const FileIdentity& entry, WideText path)
      : mutex_(mutex),
        file_(file),
        noted_(noted),
        entry_(entry),
        path_(std::move(path)) {
    const size_t slash = path_.view().find_last_of(L"/\\");
    dirLength_ = slash == std::wstring_view::npos ? 0 : slash + 1;
  }
  ~Win32Claim() override {
    file_.reset();
    ReleaseAndClose(mutex_);
  }

  // Keeps the path that the walk held (or nothing) until the claim ends.
  void HoldPath(std::unique_ptr<win32::SystemPathInspector> walked) {
    walked_ = std::move(walked);
  }

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!file_.valid() ||
        !DuplicateHandle(GetCurrentProcess(), file_.get(), GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return file_.valid() ? LastError() : ERROR_INVALID_HANDLE;
    }
    return Wrap(copy, file);
  }

  SysError CreateBeside(const std::string& name,
                        std::unique_ptr<File>* file) override {
    Made* slot = FreeSlot();
    if (slot == nullptr) return ERROR_FILENAME_EXCED_RANGE;
    WideText path;
    if (const SysError error = Beside(name, &path)) return error;
    if (!file_.valid()) return ERROR_INVALID_HANDLE;
    FileMetadata model;
    if (const SysError error = model.Read(file_.get())) return error;
    HANDLE handle = INVALID_HANDLE_VALUE;
    SysError error = CreateNew(path.get(), model, &handle);
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    if (error != 0) return error;
    BY_HANDLE_FILE_INFORMATION info;
    // The content changes, so the file is due for backup whatever it was.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes =
        (model.attributes() & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (!GetFileInformationByHandle(handle, &info) ||
        !SetFileInformationByHandle(handle, FileBasicInfo, &basic,
                                    sizeof basic)) {
      error = LastError();
      DeleteAndClose(handle);
      return error;
    }
    slot->Take(std::move(path), IdentityOf(info));
    return Wrap(handle, file, &DeleteAndClose);
  }

  SysError LinkBeside(const std::string& name) override {
    Made* slot = FreeSlot();
    if (slot == nullptr) return ERROR_FILENAME_EXCED_RANGE;
    WideText path;
    if (const SysError error = Beside(name, &path)) return error;
    if (const SysError error = CheckUnchanged()) return error;
    // A second name is made through a handle that every other handle must
    // share the file's deletion with; the replacement follows anyway.
    if (const SysError error = ShareDeletion()) return error;
    if (!CreateHardLinkW(path.get(), path_.get(), nullptr)) {
      const SysError error = LastError();
      return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
    }
    FileIdentity linked;
    DWORD attributes = 0;
    const SysError error = IdentityAt(path.get(), &linked, &attributes);
    if (error != 0 || !(linked == noted_.identity)) {
      // The name made leads to whatever took the claimed file's place.
      if (error == 0) DeleteFileW(path.get());
      return error != 0 ? error : Env::ErrorCode(ErrorKind::kChanged);
    }
    slot->Take(std::move(path), linked);
    return 0;
  }

  SysError Replace(const std::string& name) override {
    Made* made = Find(name);
    if (made == nullptr) return ERROR_INVALID_PARAMETER;
    if (const SysError error = CheckOurs(*made)) return error;
    if (const SysError error = CheckUnchanged()) return error;
    // Windows refuses to replace a read-only file; Wine lets the move
    // through, so the backend asks first and answers as Windows does.
    const DWORD attributes = GetFileAttributesW(path_.get());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    // The new file, held from here on by a handle that shares reading and
    // deletion but not writing: once the claimed name leads to it, another
    // program's open for writing fails until the replacement is over, so
    // that no write can land in a file that the call may still take back.
    UniqueHandle fresh;
    if (const SysError error = OpenMade(*made, &fresh)) return error;
    // Where the system replaces a file that is open for sharing deletion (a
    // rename with POSIX semantics: Windows 10 1607 and later, on NTFS), the
    // new file goes in with the claim's handle held: no other program's
    // write can come in between. The claim's handle has shared no deletion
    // so far (so that no other program could delete the file during the
    // call, and lose it to a save that deletes first and then finds the
    // name pending deletion); on such a system the first try fails for that
    // alone, and the handle shares deletion for the second one.
    SysError posix =
        RenameTo(fresh.get(), path_.view(), kReplaceIfExists | kPosix);
    if (IsHeldOpen(posix)) {
      if (const SysError error = ShareDeletion()) return error;
      if (const SysError error = CheckUnchanged()) return error;
      posix = RenameTo(fresh.get(), path_.view(), kReplaceIfExists | kPosix);
    }
    if (posix == 0) {
      Forget(*made);
      return 0;
    }
    // Elsewhere (Wine, earlier systems, other volumes) no file is replaced
    // while any handle to it is open: see ReplaceInTheOpen and SwapHeld.
    // Both need every other handle to share the file's deletion, the
    // claim's own from now on; one that does not (a reader that opened the
    // file as the C runtime does) is waited out first, before anything is
    // made beside the file.
    if (const SysError error = ShareDeletion()) return error;
    {
      UniqueHandle probe;
      if (const SysError error = OpenEntryForMove(&probe)) {
        // A file that another program deleted is no longer there to replace.
        return CheckUnchanged() == Env::ErrorCode(ErrorKind::kChanged)
                   ? Env::ErrorCode(ErrorKind::kChanged)
                   : error;
      }
    }
    WideText aside;
    const bool haveAside = MakeAside(*made, &aside);
    if (haveAside) {
      bool keptOpen = false;
      const SysError error =
          ReplaceInTheOpen(*made, fresh.get(), aside, &keptOpen);
      if (!keptOpen) return error;
    }
    return SwapHeld(*made, fresh.get(), haveAside ? &aside : nullptr);
  }

  SysError MoveBeside(const std::string& name,
                      const std::string& target) override {
    Made* made = Find(name);
    if (made == nullptr) return ERROR_INVALID_PARAMETER;
    WideText path;
    if (const SysError error = Beside(target, &path)) return error;
    if (const SysError error = CheckOurs(*made)) return error;
    const SysError error = Move(made->path.get(), path.get());
    if (error == 0) Forget(*made);
    return error;
  }

  SysError Discard(const std::string& name) override {
    Made* made = Find(name);
    if (made == nullptr) return ERROR_INVALID_PARAMETER;
    // The file removed is the one looked at, and only when it is the one
    // this claim made.
    UniqueHandle handle(CreateFileW(
        made->path.get(), DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        kOpenFlags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    if (!handle.valid()) {
      const SysError error = LastError();
      Forget(*made);
      return error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) return LastError();
    if (!(IdentityOf(info) == made->identity)) {
      Forget(*made);
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo,
                                    &disposition, sizeof disposition)) {
      return LastError();
    }
    Forget(*made);
    return 0;
  }

  SysError PathForProgram(const std::string& name,
                          const std::string& pathByName, std::string* path,
                          int* passedDescriptor) override {
    if (Find(name) == nullptr) return ERROR_INVALID_PARAMETER;
    *passedDescriptor = -1;
    try {
      *path = pathByName;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  }

  SysError OpenMadeForReading(const std::string& name,
                              std::unique_ptr<File>* file) override {
    Made* made = Find(name);
    if (made == nullptr) return ERROR_INVALID_PARAMETER;
    // A reparse point put at the name is looked at, not followed, and the
    // file read is the one looked at.
    HANDLE handle = CreateFileW(
        made->path.get(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, kOpenFlags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      const SysError error = LastError();
      CloseHandle(handle);
      return error;
    }
    if (!(IdentityOf(info) == made->identity) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(handle);
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    return Wrap(handle, file);
  }

  SysError CheckReplaceable() override {
    // As Replace refuses it.
    const DWORD attributes = GetFileAttributesW(path_.get());
    return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_READONLY) != 0
               ? ERROR_ACCESS_DENIED
               : 0;
  }

  // No file is mounted on another one's name here.
  SysError Rewrite(const std::string&) override { return ERROR_NOT_SUPPORTED; }

  SysError ListBeside(const std::string& prefix,
                      std::vector<std::string>* names) override {
    try {
      names->clear();
      WideText start;
      WideText pattern;
      if (const SysError error = Beside(prefix, &start)) return error;
      if (const SysError error = pattern.CopyWithSuffix(start, L"*")) {
        return error;
      }
      WIN32_FIND_DATAW found;
      const HANDLE search = FindFirstFileW(pattern.get(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        const SysError error = LastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
      }
      SysError error = 0;
      do {
        std::string name;
        // A name without a UTF-8 form is no name that the caller made.
        if (Utf8FromWide(found.cFileName, &name) == 0) {
          names->push_back(std::move(name));
        }
      } while (FindNextFileW(search, &found));
      if (GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
      FindClose(search);
      return error;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

 private:
  struct Made {
    WideText path;
    FileIdentity identity = {};
    bool used() const { return path.size() != 0; }
    void Take(WideText p, const FileIdentity& id) {
      path = std::move(p);
      identity = id;
    }
  };

  // `name` in the claimed file's directory, as a path, in *out: prefixed
  // where the claimed path is, or where the name makes it too long.
  SysError Beside(const std::string& name, WideText* out) const {
    if (name.empty()) return ERROR_FILENAME_EXCED_RANGE;
    return out->FromPathIn(path_.view().substr(0, dirLength_), name);
  }
  Made* FreeSlot() {
    for (Made& made : made_) {
      if (!made.used()) return &made;
    }
    return nullptr;
  }
  Made* Find(const std::string& name) {
    WideText path;
    if (Beside(name, &path) != 0) return nullptr;
    for (Made& made : made_) {
      if (made.used() && made.path.view() == path.view()) return &made;
    }
    return nullptr;
  }
  static void Forget(Made& made) { made.path.clear(); }

  // 0 when the made name still leads to the file this claim made there.
  SysError CheckOurs(const Made& made) const {
    FileIdentity now;
    DWORD attributes = 0;
    if (const SysError error = IdentityAt(made.path.get(), &now, &attributes)) {
      return error;
    }
    return now == made.identity ? 0 : Env::ErrorCode(ErrorKind::kChanged);
  }

  // 0 when the claimed path leads to the claimed file through the same
  // entry as at the claim, and the file has the size and last-write time it
  // had then; through the held handle while there is one, by a fresh look
  // at the path otherwise.
  SysError CheckUnchanged() const {
    const SysError changed = Env::ErrorCode(ErrorKind::kChanged);
    FileIdentity entry;
    DWORD attributes = 0;
    if (const SysError error = IdentityAt(path_.get(), &entry, &attributes)) {
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? changed
                 : error;
    }
    if (!(entry == entry_)) return changed;
    BY_HANDLE_FILE_INFORMATION info;
    if (file_.valid()) {
      if (!GetFileInformationByHandle(file_.get(), &info)) return LastError();
      // Deleted by another program, its name gone or going.
      FILE_STANDARD_INFO standard;
      if (GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &standard,
                                       sizeof standard) &&
          (standard.DeletePending || standard.NumberOfLinks == 0)) {
        return changed;
      }
    } else {
      UniqueHandle look(OpenToLook(path_.get(), kOpenFlags));
      if (!look.valid()) return changed;
      if (!GetFileInformationByHandle(look.get(), &info)) return LastError();
    }
    return StateOf(info) == noted_ ? 0 : changed;
  }

  // Gives the claimed file the second name `aside` (the temporary file's
  // name with ".old") where that name is free and the volume has second
  // names; false otherwise.
  bool MakeAside(const Made& made, WideText* aside) const {
    if (aside->CopyWithSuffix(made.path, L".old") != 0) return false;
    if (!CreateHardLinkW(aside->get(), path_.get(), nullptr)) return false;
    FileIdentity linked;
    DWORD attributes = 0;
    if (IdentityAt(aside->get(), &linked, &attributes) == 0 &&
        linked == noted_.identity) {
      return true;
    }
    RemoveAside(*aside);
    return false;
  }

  // Sets `*state` to the state of the file at `path`; false when it cannot
  // be looked at.
  static bool StateAt(const wchar_t* path, FileState* state) {
    UniqueHandle look(OpenToLook(path, kOpenFlags));
    BY_HANDLE_FILE_INFORMATION info;
    if (!look.valid() || !GetFileInformationByHandle(look.get(), &info)) {
      return false;
    }
    *state = StateOf(info);
    return true;
  }

  // Removes the second name `aside` while it leads to the old file, waiting
  // out another program that has the file open for a moment without sharing
  // its deletion.
  void RemoveAside(const WideText& aside) const {
    SharingWait wait;
    do {
      FileIdentity now;
      DWORD attributes = 0;
      if (IdentityAt(aside.get(), &now, &attributes) != 0 ||
          !(now == noted_.identity) || DeleteFileW(aside.get())) {
        return;
      }
    } while (IsHeldOpen(LastError()) && wait.Again());
  }

  // Swaps the claim's handle for one that shares reading and deletion,
  // opened while the first one still keeps writers away; nothing when it
  // shares deletion already.
  SysError ShareDeletion() {
    if (sharesDeletion_) return 0;
    if (!file_.valid()) return ERROR_INVALID_HANDLE;
    UniqueHandle sharing;
    BY_HANDLE_FILE_INFORMATION info;
    if (const SysError error = OpenRegularFile(
            path_.get(), GENERIC_READ | READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_DELETE, &sharing, &info)) {
      return error;
    }
    if (!(StateOf(info) == noted_)) return Env::ErrorCode(ErrorKind::kChanged);
    file_.reset(sharing.release());
    sharesDeletion_ = true;
    return 0;
  }

  // Opens the file that `made` names for renaming it, sharing reading and
  // deletion only; the "changed" error when the name no longer leads to the
  // file that this claim made there.
  static SysError OpenMade(const Made& made, UniqueHandle* handle) {
    handle->reset(CreateFileW(
        made.path.get(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        kOpenFlags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle->valid()) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle->get(), &info)) return LastError();
    return IdentityOf(info) == made.identity
               ? 0
               : Env::ErrorCode(ErrorKind::kChanged);
  }

  // The claimed file's replacement where the system replaces no open file
  // and the old file has the second name `aside`: the claim's handle goes,
  // and the new file `fresh` is renamed over the claimed name. The move is
  // tried again while the name is open elsewhere for a moment (another call
  // looking at the file, a reader), each time after a fresh look at the
  // file, which another program may write now: a write is found, and
  // nothing is replaced. One that lands between the last look and the move
  // is found on `aside` afterwards, and the old file, with it, takes its
  // name back; nobody can have written the new file meanwhile (`fresh`
  // keeps writers out). Where the name stays open (a reader that keeps the
  // file), *keptOpen is set with nothing replaced, for SwapHeld.
  SysError ReplaceInTheOpen(Made& made, HANDLE fresh, const WideText& aside,
                            bool* keptOpen) {
    *keptOpen = false;
    // The first try comes right after the handle goes, Replace having looked
    // at the file through it: the moment in which another program can get
    // in is as short as it can be. A later try comes after a fresh look.
    file_.reset();
    sharesDeletion_ = false;
    SharingWait wait(kOpenMoveWaitMs);
    for (bool first = true;; first = false) {
      if (const SysError changed = first ? 0 : CheckUnchanged()) {
        RemoveAside(aside);
        return changed;
      }
      const SysError error = RenameTo(fresh, path_.view(), kReplaceIfExists);
      if (error == 0) break;
      if (!IsHeldOpen(error)) {
        RemoveAside(aside);
        return error;
      }
      if (!wait.Again()) {
        *keptOpen = true;
        return error;
      }
    }
    FileState old = {};
    if (StateAt(aside.get(), &old) && old == noted_) {
      Forget(made);
      RemoveAside(aside);
      return 0;
    }
    // The new file goes back to its own name, which the upper layer then
    // removes, and the old one gets the claimed name again. For that moment
    // the name leads to no file; a program that opens it then fails to,
    // which loses nothing. Should either name be taken by then, what the
    // other program wrote stays on `aside`.
    if (RenameTo(fresh, made.path.view(), 0) != 0) {
      Forget(made);
      return Env::ErrorCode(ErrorKind::kChanged);
    }
    MoveFileExW(aside.get(), path_.get(), MOVEFILE_WRITE_THROUGH);
    return Env::ErrorCode(ErrorKind::kChanged);
  }

  // The claimed file's replacement where the system replaces no open file
  // and the file has no second name or is kept open by another program: the
  // old entry (the file, or the link that the claimed name is) moves aside
  // and the new file `fresh` takes its name, while the claim's handle keeps
  // other writers away from the old file and `fresh` from the new one. A
  // reader that has the old file open goes on reading it whole. For the
  // moment between the two renames the name leads to no file. `aside`, the
  // old file's second name where there is one, goes first.
  SysError SwapHeld(Made& made, HANDLE fresh, const WideText* aside) {
    const SysError changed = Env::ErrorCode(ErrorKind::kChanged);
    if (!file_.valid()) {
      // The claim's handle again, after ReplaceInTheOpen let it go; a
      // program that wrote the file meanwhile has changed it.
      UniqueHandle again;
      BY_HANDLE_FILE_INFORMATION info;
      SysError error = OpenWaiting(
          path_.get(), GENERIC_READ | READ_CONTROL | FILE_READ_ATTRIBUTES,
          FILE_SHARE_READ | FILE_SHARE_DELETE, &again, &info);
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
          (error == 0 && !(StateOf(info) == noted_))) {
        error = changed;
      }
      if (error != 0) {
        if (aside != nullptr) RemoveAside(*aside);
        return error;
      }
      file_.reset(again.release());
      sharesDeletion_ = true;
    }
    if (aside != nullptr) RemoveAside(*aside);
    // Unchanged through the claim's handle; the entry's own handle is then
    // checked to be the entry of the claim.
    if (const SysError error = CheckUnchanged()) return error;
    UniqueHandle entry;
    if (const SysError error = OpenEntryForMove(&entry)) return error;
    if (const SysError error = MoveAside(made, entry.get())) return error;
    if (const SysError error = RenameTo(fresh, path_.view(), 0)) {
      // Someone made a file at the name in that moment: the old entry goes
      // back where it can, and nothing is replaced.
      RenameTo(entry.get(), path_.view(), 0);
      return error;
    }
    Forget(made);
    // The old entry goes: a file once its last reader closes it, a link at
    // once.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                               sizeof disposition);
    return 0;
  }

  // Moves the old entry, open as `entry`, to the temporary file's name with
  // ".prev". A reader that still has an earlier call's old file open keeps
  // that name taken until it lets go, so further names with a number in
  // front of ".prev" are tried; the rename never replaces what is there.
  static SysError MoveAside(const Made& made, HANDLE entry) {
    static std::atomic<unsigned> counter{0};
    SysError error = ERROR_FILE_EXISTS;
    for (int attempt = 0;
         attempt < kAsideAttempts &&
         (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
          error == ERROR_ACCESS_DENIED);
         ++attempt) {
      const std::wstring suffix =
          attempt == 0 ? std::wstring(L".prev")
                       : L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter.fetch_add(1)) + L".prev";
      WideText old;
      if (const SysError nameError = old.CopyWithSuffix(made.path, suffix)) {
        return nameError;
      }
      error = RenameTo(entry, old.view(), 0);
    }
    return error;
  }

  // Opens what the claimed name itself is (the claimed file, or the link
  // that leads to it), as at the claim, for moving it; waits out another
  // program that has it open without sharing its deletion.
  SysError OpenEntryForMove(UniqueHandle* entry) const {
    SharingWait wait;
    for (;;) {
      entry->reset(CreateFileW(
          path_.get(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
          kOpenFlags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (entry->valid()) break;
      const SysError error = LastError();
      if (error != ERROR_SHARING_VIOLATION || !wait.Again()) return error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry->get(), &info)) return LastError();
    return IdentityOf(info) == entry_ ? 0 : Env::ErrorCode(ErrorKind::kChanged);
  }

  // Renames the file open as `handle` (with DELETE access) to `target`, in
  // one step, replacing a file there where `flags` say so; kPosix, as
  // Windows 10 1607 defines it, also over a file that is open for sharing
  // deletion.
  static SysError RenameTo(HANDLE handle, std::wstring_view target,
                           DWORD flags) {
    // FILE_RENAME_INFO, whose first member is the flags in that version and
    // ReplaceIfExists before it (the same byte): this header, then the
    // target's name.
    struct RenameInfoEx {
      DWORD flags;
      HANDLE rootDirectory;
      DWORD fileNameLength;
      WCHAR fileName[1];
    };
    constexpr auto kFileRenameInfoEx =
        static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const size_t bytes =
        offsetof(RenameInfoEx, fileName) + (target.size() + 1) * sizeof(WCHAR);
    if (bytes > MAXDWORD) return ERROR_FILENAME_EXCED_RANGE;
    // Whole 64-bit words, so that the header is aligned as it must be.
    std::unique_ptr<uint64_t[]> buffer(new (std::nothrow)
                                           uint64_t[(bytes + 7) / 8]());
    if (buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    auto* rename = reinterpret_cast<RenameInfoEx*>(buffer.get());
    rename->flags = flags;
    rename->fileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::wmemcpy(rename->fileName, target.data(), target.size());
    rename->fileName[target.size()] = L'\0';
    const FILE_INFO_BY_HANDLE_CLASS kind =
        (flags & kPosix) != 0 ? kFileRenameInfoEx : FileRenameInfo;
    if (!SetFileInformationByHandle(handle, kind, rename,
                                    static_cast<DWORD>(bytes))) {
      return LastError();
    }
    return 0;
  }

  // Moves `from`, a file this claim made, to `to` beside it in one step: `to`
  // names its old file until it names the new one. Waits out another program
  // that has `to` open for a moment.
  static SysError Move(const wchar_t* from, const wchar_t* to) {
    SharingWait wait;
    for (;;) {
      if (MoveFileExW(from, to,
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
      }
      const SysError error = LastError();
      if (!IsHeldOpen(error) || !wait.Again()) return error;
    }
  }

  const HANDLE mutex_;
  UniqueHandle file_;
  bool sharesDeletion_ = false;
  std::unique_ptr<win32::SystemPathInspector> walked_;
  const FileState noted_;
  const FileIdentity entry_;
  const WideText path_;
  size_t dirLength_ = 0;
  Made made_[4];
};

// An FNV-1a digest of `name`, a key path or value name, as the registry
// compares names: without regard to case. The characters are folded as
// UTF-16, by the system's simple upper-case mapping, which does not depend on
// the locale (KERNEL32's, so that the DLL needs no USER32), and fed a code
// unit (two bytes) at a time.
SysError AddFolded(uint64_t* digest, std::string_view name) {
  WideText wide;
  if (const SysError error = wide.From(name)) return error;
  if (wide.size() > 0) {
    const int size = static_cast<int>(wide.size());
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.get(), size,
                     wide.data(), size) != size) {
      return LastError();
    }
  }
  for (size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<uint16_t>(wide.get()[i]);
    *digest = Fnv1a64Step(
        Fnv1a64Step(*digest, static_cast<unsigned char>(unit & 0xFF)),
        static_cast<unsigned char>(unit >> 8));
  }
  return 0;
}

// The mutex that is a value's lock, `Global\<name>` (or `Local\<name>`, see
// CreateMutexIn), made so that only administrators, the system
// and the caller's own account may take it: only they may write a value
// below HKEY_LOCAL_MACHINE, and one who may only read it must not hold
// appends or undo off. A mutex of that name that somebody else made first is
// not used (ERROR_ACCESS_DENIED): its maker could hold it.
SysError OpenValueMutex(const char* name, HANDLE* mutex) {
  UniqueHandle token;
  {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
      return LastError();
    }
    token.reset(opened);
  }
  alignas(DWORD) char userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD got = 0;
  if (!GetTokenInformation(token.get(), TokenUser, userBuffer,
                           sizeof userBuffer, &got)) {
    return LastError();
  }
  const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  alignas(DWORD) char ownerBuffer[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  if (!GetTokenInformation(token.get(), TokenOwner, ownerBuffer,
                           sizeof ownerBuffer, &got)) {
    return LastError();
  }
  const PSID tokenOwner = reinterpret_cast<TOKEN_OWNER*>(ownerBuffer)->Owner;
  alignas(DWORD) char admins[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) char system[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  DWORD systemSize = sizeof system;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins,
                          &adminsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize)) {
    return LastError();
  }
  // READ_CONTROL, to read back who made it.
  constexpr DWORD kAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
  alignas(DWORD) char aclBuffer[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) +
                                                   SECURITY_MAX_SID_SIZE)];
  ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, kAccess, admins) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, kAccess, system) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, kAccess, user) ||
      !InitializeSecurityDescriptor(&descriptor,
                                    SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
    return LastError();
  }
  SECURITY_ATTRIBUTES security = {sizeof security, &descriptor, FALSE};
  HANDLE made = nullptr;
  if (const SysError error = CreateMutexIn(name, &security, kAccess, &made)) {
    return error;
  }
  UniqueHandle opened(made);
  // Who made it: one of those who may take it.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR ownerDescriptor = nullptr;
  const DWORD status = GetSecurityInfo(
      opened.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
      nullptr, nullptr, nullptr, &ownerDescriptor);
  if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
  const bool trusted = owner != nullptr &&
                       (EqualSid(owner, admins) || EqualSid(owner, system) ||
                        EqualSid(owner, user) || EqualSid(owner, tokenOwner));
  LocalFree(ownerDescriptor);
  if (!trusted) return ERROR_ACCESS_DENIED;
  *mutex = opened.release();
  return 0;
}

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(uint64_t pathDigest) : pathDigest_(pathDigest) {}
  ~Win32Key() override {
    if (valueLock_ != nullptr) ReleaseAndClose(valueLock_);
    if (key_ != nullptr) RegCloseKey(key_);
  }

  // Opens the key `path` below HKEY_LOCAL_MACHINE for full access; the key
  // is closed with this object.
  SysError Open(const wchar_t* path) {
    const LONG status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key_);
    if (status != ERROR_SUCCESS) key_ = nullptr;
    return static_cast<SysError>(status);
  }

  SysError LockValue(const std::string& name) override {
    if (valueLock_ != nullptr) return ERROR_INVALID_FUNCTION;
    // The value's name after the key's path and a separator that no name
    // holds.
    uint64_t digest = Fnv1a64Step(pathDigest_, 0);
    if (const SysError error = AddFolded(&digest, name)) return error;
    char mutexName[64] = "addline-value-";
    char* out = mutexName + std::strlen(mutexName);
    PutHex(digest, 16, &out);
    *out = '\0';
    HANDLE opened = nullptr;
    if (const SysError error = OpenValueMutex(mutexName, &opened)) {
      return error;
    }
    UniqueHandle mutex(opened);
    if (const SysError error =
            TakeMutex(mutex.get(), static_cast<DWORD>(kValueLockWaitMs))) {
      return error;
    }
    valueLock_ = mutex.release();
    return 0;
  }

  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    DWORD valueType = 0;
    DWORD valueSize = 0;
    WideText wide;
    if (const SysError error = wide.From(name)) return error;
    const LONG status = RegQueryValueExW(key_, wide.get(), nullptr, &valueType,
                                         nullptr, &valueSize);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    *type = valueType;
    *size = valueSize;
    return 0;
  }

  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    WideText wide;
    if (const SysError error = wide.From(name)) return error;
    DWORD valueType = 0;
    DWORD valueSize = *size;
    const LONG status =
        RegQueryValueExW(key_, wide.get(), nullptr, &valueType,
                         reinterpret_cast<BYTE*>(buffer), &valueSize);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    *size = valueSize;
    return 0;
  }

  // The registry has no value that waits unseen for its commit: what can be
  // checked is checked here (the name, the key's access for setting values,
  // memory for the bytes), and the commit is the one RegSetValueExW.
  SysError PrepareBinaryValue(const std::string& name, const char* data,
                              uint32_t size) override {
    prepared_.reset();
    preparedSize_ = 0;
    if (const SysError error = preparedName_.From(name)) return error;
    // The registry's longest value name, in characters.
    constexpr size_t kMaxValueName = 16383;
    if (preparedName_.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    // A key opened without the right to set values fails here, not after
    // the file is replaced.
    HKEY probe = nullptr;
    const LONG access = RegOpenKeyExW(key_, nullptr, 0, KEY_SET_VALUE, &probe);
    if (access != ERROR_SUCCESS) return static_cast<SysError>(access);
    RegCloseKey(probe);
    prepared_.reset(new (std::nothrow) BYTE[size > 0 ? size : 1]);
    if (prepared_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (size > 0) std::memcpy(prepared_.get(), data, size);
    preparedSize_ = size;
    return 0;
  }

  SysError CommitValue(const std::string& name) override {
    WideText wide;
    if (const SysError error = wide.From(name)) return error;
    if (prepared_ == nullptr || wide.view() != preparedName_.view()) {
      return ERROR_INVALID_FUNCTION;
    }
    const LONG status = RegSetValueExW(key_, wide.get(), 0, REG_BINARY,
                                       prepared_.get(), preparedSize_);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    prepared_.reset();
    return 0;
  }

  SysError CheckWritableOnlyByOwner(const std::string& /*name*/,
                                    std::string* /*why*/) override {
    return 0;
  }

  void Flush() override { RegFlushKey(key_); }

 private:
  HKEY key_ = nullptr;
  const uint64_t pathDigest_;
  HANDLE valueLock_ = nullptr;
  WideText preparedName_;
  std::unique_ptr<BYTE[]> prepared_;
  DWORD preparedSize_ = 0;
};

class Win32Env final : public Env {
 public:
  constexpr Win32Env() = default;

  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override {
    WideText wide;
    if (const SysError error = wide.FromPath(path)) return error;
    // An administrator's call follows no reparse point on the path that
    // someone else could have put there or changed (path_walk.h), and holds
    // the walked path until the claim ends, so that the names below lead
    // where the walk looked.
    std::unique_ptr<win32::SystemPathInspector> walked;
    bool lastRedirected = false;
    if (win32::CallerIsElevated()) {
      walked.reset(new (std::nothrow) win32::SystemPathInspector());
      WideText whole;
      if (walked == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
      if (const SysError error = whole.FromWhole(wide)) return error;
      if (const SysError error =
              win32::WalkPath(whole.view(), *walked, &lastRedirected)) {
        return error;
      }
    }
    // The claim's handle shares reading alone: readers may have the file
    // open, no writer can, and while it is open nothing can rename, replace
    // or delete the file, so the mutex taken is that of the file the path
    // names, and another program's write or deletion fails visibly instead
    // of being lost. A program that has the file open for writing is waited
    // for. A call that finds the mutex held keeps its handle only for a
    // moment.
    UniqueHandle held;
    BY_HANDLE_FILE_INFORMATION info;
    if (const SysError error = OpenWaiting(
            wide.get(), GENERIC_READ | READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ, &held, &info)) {
      return error;
    }
    const FileIdentity identity = IdentityOf(info);
    HANDLE opened = nullptr;
    if (const SysError error = OpenFileMutex(identity, &opened)) return error;
    UniqueHandle owned(opened);
    if (const SysError error = TakeMutex(owned.get(), 0)) return error;
    const HANDLE mutex = owned.release();
    FileIdentity entry = {};
    DWORD entryAttributes = 0;
    SysError error = IdentityAt(wide.get(), &entry, &entryAttributes);
    const bool linked = !(entry == identity);
    if (error == 0 && linked &&
        (entryAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      error = ERROR_SHARING_VIOLATION;
    }
    // The walk judged the path's last component as it was then: one that
    // has become a link since is not what it judged.
    if (error == 0 && walked != nullptr && linked && !lastRedirected) {
      error = win32::kStoppedOnLink;
    }
    Win32Claim* made = nullptr;
    if (error == 0) {
      made = new (std::nothrow)
          Win32Claim(mutex, held.get(), StateOf(info), entry, std::move(wide));
      if (made == nullptr) error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error != 0) {
      ReleaseAndClose(mutex);
      return error;
    }
    held.release();
    made->HoldPath(std::move(walked));
    claim->reset(made);
    return 0;
  }

  // Every path reaches the wide calls, with the \\?\ prefix where it is
  // long: only the name limit applies.
  size_t LongestPathBeside(const std::string& /*path*/) override {
    return SIZE_MAX;
  }

  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override {
    WideText wide;
    if (const SysError error = wide.From(path)) return error;
    // Trailing separators name the same key.
    std::string_view keyPath = path;
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    uint64_t digest = kFnv1a64Start;
    if (const SysError error = AddFolded(&digest, keyPath)) return error;
    std::unique_ptr<Win32Key> wrapper(new (std::nothrow) Win32Key(digest));
    if (wrapper == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (const SysError error = wrapper->Open(wide.get())) return error;
    *key = std::move(wrapper);
    return 0;
  }

  void SetLastError(SysError error) override {
    ::SetLastError(static_cast<DWORD>(error));
  }

  int PathCodePage() override { return CP_UTF8; }

  CodePage AnsiCodePage() override {
    const UINT number = GetACP();
    // The number names the code page for conversions; the lead bytes come
    // from the system rather than from the numbers known to CodePage.
    CodePage cp = CodePage::FromNumber(static_cast<int>(number));
    // UTF-8 has no lead bytes in this sense: its characters are not the
    // two-byte ones that the text routines step over.
    if (number == CP_UTF8) return cp;
    CPINFO info;
    if (!GetCPInfo(number, &info) || info.MaxCharSize != 2) return cp;
    for (int i = 0; i + 1 < MAX_LEADBYTES; i += 2) {
      if (info.LeadByte[i] == 0 && info.LeadByte[i + 1] == 0) break;
      cp.AddLeadRange(info.LeadByte[i], info.LeadByte[i + 1]);
    }
    return cp;
  }
};

// Constant-initialized: it exists before any initializer at load asks for
// it, and taking it allocates nothing.
constinit Win32Env defaultEnv;

}  // namespace

SysError Env::ErrorCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kValueNotFound:
      return ERROR_FILE_NOT_FOUND;
    case ErrorKind::kOutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ErrorKind::kTooLarge:
      return ERROR_FILE_TOO_LARGE;
    case ErrorKind::kIo:
      return ERROR_HANDLE_EOF;
    case ErrorKind::kInUse:
      return ERROR_SHARING_VIOLATION;
    case ErrorKind::kBadData:
      return ERROR_INVALID_DATA;
    case ErrorKind::kChanged:
      return ERROR_FILE_INVALID;
    case ErrorKind::kExists:
      return ERROR_FILE_EXISTS;
    case ErrorKind::kBadArgument:
      return ERROR_INVALID_PARAMETER;
    case ErrorKind::kNotFound:
      return ERROR_NOT_FOUND;
    case ErrorKind::kWrongType:
      return ERROR_DATATYPE_MISMATCH;
    case ErrorKind::kWritableByOthers:
      return ERROR_ACCESS_DENIED;
    case ErrorKind::kNoTranslation:
      return ERROR_NO_UNICODE_TRANSLATION;
    case ErrorKind::kUnsafePath:
      return ERROR_CANT_ACCESS_FILE;
    case ErrorKind::kNotRestored:
      return ERROR_REQUEST_ABORTED;
    case ErrorKind::kMountPoint:
      return ERROR_NOT_SAME_DEVICE;
  }
  return ERROR_GEN_FAILURE;
}

Env* Env::Default() { return &defaultEnv; }

}  // namespace addline

// Text conversion through UTF-16 with the system's converters, kept apart
// from the file and registry operations above.
namespace addline {
namespace {

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// `text` as UTF-16 code units in *units.
SysError ToUtf16(std::string_view text, int from, std::wstring* units) {
  if (from == kUtf16LeCodePage || from == kUtf16BeCodePage) {
    if (text.size() % 2 != 0) return ERROR_NO_UNICODE_TRANSLATION;
    units->resize(text.size() / 2);
    const int high = from == kUtf16BeCodePage ? 0 : 1;
    for (size_t i = 0; i < units->size(); ++i) {
      (*units)[i] = static_cast<wchar_t>(
          static_cast<unsigned char>(text[2 * i + high]) << 8 |
          static_cast<unsigned char>(text[2 * i + 1 - high]));
    }
    // Every surrogate must be half of a pair.
    for (size_t i = 0; i < units->size(); ++i) {
      if (IsHighSurrogate((*units)[i]) && i + 1 < units->size() &&
          IsLowSurrogate((*units)[i + 1])) {
        ++i;
      } else if (IsHighSurrogate((*units)[i]) || IsLowSurrogate((*units)[i])) {
        return ERROR_NO_UNICODE_TRANSLATION;
      }
    }
    return 0;
  }
  const int size = static_cast<int>(text.size());
  const int count =
      MultiByteToWideChar(static_cast<UINT>(from), MB_ERR_INVALID_CHARS,
                          text.data(), size, nullptr, 0);
  if (count == 0) return static_cast<SysError>(GetLastError());
  units->resize(static_cast<size_t>(count));
  if (MultiByteToWideChar(static_cast<UINT>(from), MB_ERR_INVALID_CHARS,
                          text.data(), size, units->data(), count) != count) {
    return static_cast<SysError>(GetLastError());
  }
  return 0;
}

// The code units `units` in code page `to`, appended to *out.
SysError FromUtf16(const std::wstring& units, int to, std::string* out) {
  if (to == kUtf16LeCodePage || to == kUtf16BeCodePage) {
    const int high = to == kUtf16BeCodePage ? 0 : 1;
    for (const wchar_t unit : units) {
      char pair[2];
      pair[high] = static_cast<char>(unit >> 8);
      pair[1 - high] = static_cast<char>(unit & 0xFF);
      out->append(pair, 2);
    }
    return 0;
  }
  // UTF-8 takes no default character; WC_ERR_INVALID_CHARS refuses a lone
  // surrogate. Every other code page reports, through usedDefault, a
  // character that it had to replace, best fit being off.
  const bool utf8 = to == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(units.size());
  const int count =
      WideCharToMultiByte(static_cast<UINT>(to), flags, units.data(), size,
                          nullptr, 0, nullptr, used);
  if (count == 0) return static_cast<SysError>(GetLastError());
  if (usedDefault) return ERROR_NO_UNICODE_TRANSLATION;
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(count));
  if (WideCharToMultiByte(static_cast<UINT>(to), flags, units.data(), size,
                          &(*out)[start], count, nullptr, used) != count ||
      usedDefault) {
    out->resize(start);
    return usedDefault ? ERROR_NO_UNICODE_TRANSLATION
                       : static_cast<SysError>(GetLastError());
  }
  return 0;
}

}  // namespace

SysError Env::ConvertText(std::string_view text, int from, int to,
                          std::string* converted) {
  if (text.empty()) return 0;
  if (text.size() > static_cast<size_t>(INT_MAX / 4)) {
    return ERROR_FILE_TOO_LARGE;
  }
  const size_t oldSize = converted->size();
  SysError error = 0;
  try {
    std::wstring units;
    error = ToUtf16(text, from, &units);
    if (error == 0) error = FromUtf16(units, to, converted);
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != 0) converted->resize(oldSize);
  return error;
}

}  // namespace addline
