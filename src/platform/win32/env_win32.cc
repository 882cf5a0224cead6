// The Win32 backend: files through CreateFileA with share mode 0, the
// replacement through MoveFileExA, the change log in the registry below
// HKEY_LOCAL_MACHINE, and the ANSI code page from GetACP and GetCPInfo.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/env.h"

namespace addline {
namespace {

// One ReadFile or WriteFile request moves at most this many bytes, so that
// the count fits a DWORD.
constexpr size_t kMaxRequest = size_t{1} << 30;

// The thread's last error after a failed call; never 0, so that a call that
// fails without saying why still counts as a failure.
SysError LastError() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? static_cast<SysError>(error)
                                : ERROR_GEN_FAILURE;
}

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  SysError Size(uint64_t* size) override {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_, &length)) return LastError();
    *size = static_cast<uint64_t>(length.QuadPart);
    return 0;
  }

  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    *got = 0;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) {
      return LastError();
    }
    while (*got < n) {
      const DWORD want = static_cast<DWORD>(std::min(n - *got, kMaxRequest));
      DWORD done = 0;
      if (!ReadFile(handle_, buffer + *got, want, &done, nullptr)) {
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
      if (!WriteFile(handle_, data, want, &done, nullptr)) return LastError();
      if (done == 0) return ERROR_WRITE_FAULT;
      data += done;
      n -= done;
    }
    return 0;
  }

  SysError Sync() override {
    return FlushFileBuffers(handle_) ? 0 : LastError();
  }

  SysError Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? 0 : LastError();
  }

 private:
  HANDLE handle_;
};

// Hands an open handle to a File; closes it when there is no memory for
// the wrapper.
SysError Wrap(HANDLE handle, std::unique_ptr<File>* file) {
  File* wrapper = new (std::nothrow) Win32File(handle);
  if (wrapper == nullptr) {
    CloseHandle(handle);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  file->reset(wrapper);
  return 0;
}

// 0 when nothing is at `path` or it is a plain file with a single name, so
// that truncating it harms nobody; otherwise the error to refuse with. A
// reparse point (a symbolic link, a junction) is looked at, not followed.
SysError CheckLeftover(const std::string& path) {
  const HANDLE handle = CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  // Whatever keeps this open from succeeding, the create that follows meets
  // too and reports.
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  SysError error = 0;
  if (!GetFileInformationByHandle(handle, &info)) {
    error = LastError();
  } else if ((info.dwFileAttributes &
              (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
             info.nNumberOfLinks > 1) {
    error = ERROR_FILE_EXISTS;
  }
  CloseHandle(handle);
  return error;
}

// Opens an existing regular file for reading with no sharing.
SysError OpenExclusiveForReading(const std::string& path,
                                 std::unique_ptr<File>* file) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  std::unique_ptr<File> opened;
  if (const SysError error = Wrap(handle, &opened)) return error;
  // Only a file on disk is a configuration file: a pipe or a device could
  // block the read or have no size.
  if (GetFileType(handle) != FILE_TYPE_DISK) return ERROR_NOT_SUPPORTED;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return LastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  *file = std::move(opened);
  return 0;
}

// A claim that is only the file's path: each open for reading holds others
// off while it lasts.
class Win32Claim final : public FileClaim {
 public:
  explicit Win32Claim(std::string path) : path_(std::move(path)) {}

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    return OpenExclusiveForReading(path_, file);
  }

 private:
  std::string path_;
};

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }

  SysError LockValue(const std::string& /*name*/) override { return 0; }

  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    DWORD valueType = 0;
    DWORD valueSize = 0;
    const LONG status = RegQueryValueExA(key_, name.c_str(), nullptr,
                                         &valueType, nullptr, &valueSize);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    *type = valueType;
    *size = valueSize;
    return 0;
  }

  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    DWORD valueType = 0;
    DWORD valueSize = *size;
    const LONG status =
        RegQueryValueExA(key_, name.c_str(), nullptr, &valueType,
                         reinterpret_cast<BYTE*>(buffer), &valueSize);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    *size = valueSize;
    return 0;
  }

  SysError SetBinaryValue(const std::string& name, const char* data,
                          uint32_t size) override {
    return static_cast<SysError>(
        RegSetValueExA(key_, name.c_str(), 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(data), size));
  }

  void Flush() override { RegFlushKey(key_); }

 private:
  HKEY key_;
};

class Win32Env final : public Env {
 public:
  constexpr Win32Env() = default;

  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override {
    std::unique_ptr<File> probe;
    if (const SysError error = OpenExclusiveForReading(path, &probe)) {
      return error;
    }
    try {
      *claim = std::make_unique<Win32Claim>(path);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  }

  SysError CreateReplacement(const std::string& path,
                             const std::string& /*model_path*/,
                             std::unique_ptr<File>* file) override {
    if (const SysError error = CheckLeftover(path)) return error;
    const HANDLE handle = CreateFileA(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // The file is ours now, created or a truncated leftover of ours.
    const SysError error = Wrap(handle, file);
    if (error != 0) DeleteFileA(path.c_str());
    return error;
  }

  SysError Delete(const std::string& path) override {
    return DeleteFileA(path.c_str()) ? 0 : LastError();
  }

  SysError LinkFile(const std::string& existing,
                    const std::string& link) override {
    return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr)
               ? 0
               : LastError();
  }

  SysError ReplaceFile(const std::string& from,
                       const std::string& to) override {
    // Windows refuses to replace a read-only file; Wine lets the move
    // through, so the backend asks first and answers as Windows does.
    const DWORD attributes = GetFileAttributesA(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    if (!MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LastError();
    }
    return 0;
  }

  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                      KEY_ALL_ACCESS, &opened);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    RegistryKey* wrapper = new (std::nothrow) Win32Key(opened);
    if (wrapper == nullptr) {
      RegCloseKey(opened);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    key->reset(wrapper);
    return 0;
  }


  void SetLastError(SysError error) override {
    ::SetLastError(static_cast<DWORD>(error));
  }

  CodePage AnsiCodePage() override {
    CodePage cp;
    const UINT number = GetACP();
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
  }
  return ERROR_GEN_FAILURE;
}

Env* Env::Default() { return &defaultEnv; }

}  // namespace addline
