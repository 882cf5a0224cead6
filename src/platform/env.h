// The narrow platform layer: the file and registry operations that loading,
// replacing and logging need, and nothing else. One backend per platform
// implements it; tests wrap it to fail chosen operations.
//
// Every operation returns 0 on success or the system's error code (an errno
// value, or a Windows error code) on failure.
#ifndef ADDLINE_PLATFORM_ENV_H_
#define ADDLINE_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "locate/code_page.h"

namespace addline {

using SysError = int;

// An open file, closed by Close or, failing that, by the destructor.
class File {
 public:
  virtual ~File() = default;
  // The file's size in bytes; the file position stays where it was.
  virtual SysError Size(uint64_t* size) = 0;
  // Reads up to n bytes from the start of the file, stopping early only at
  // its end; *got tells how many arrived.
  virtual SysError ReadFromStart(char* buffer, size_t n, size_t* got) = 0;
  // Writes all n bytes at the file position.
  virtual SysError Write(const char* data, size_t n) = 0;
  // Returns once everything written has reached the storage device.
  virtual SysError Sync() = 0;
  virtual SysError Close() = 0;
};

// An open registry key, closed by the destructor.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value's type and size without its data; the "file not found" error
  // of the platform when the value does not exist.
  virtual SysError QueryValue(const std::string& name, uint32_t* type,
                              uint32_t* size) = 0;
  // Copies at most *size bytes of the value into buffer and sets *size to the
  // number copied; fails when the value is larger than the buffer.
  virtual SysError ReadValue(const std::string& name, char* buffer,
                             uint32_t* size) = 0;
  // Makes the value exactly these bytes with type REG_BINARY.
  virtual SysError SetBinaryValue(const std::string& name, const char* data,
                                  uint32_t size) = 0;
  virtual void Flush() = 0;
};

inline constexpr uint32_t kRegBinary = 3;

enum class ErrorKind {
  kValueNotFound,  // a registry value does not exist
  kOutOfMemory,
  kTooLarge,  // a file or value beyond the sizes that fit
  kIo,        // fewer bytes read or written than there should be
};

class Env {
 public:
  virtual ~Env() = default;

  // The platform's process-wide backend.
  static Env* Default();

  // Opens an existing regular file for reading, with no sharing: the open
  // fails while another user holds the file, and holds others off until the
  // file is closed.
  virtual SysError OpenForReading(const std::string& path,
                                  std::unique_ptr<File>* file) = 0;
  // Creates `path`, or truncates a leftover regular file of that name, for
  // reading and writing with no sharing, taking the permissions of
  // `model_path` where the platform has them. Refuses a leftover that is not
  // a plain file of its own (a link, a device, a directory) without touching
  // it.
  virtual SysError CreateForWriting(const std::string& path,
                                    const std::string& model_path,
                                    std::unique_ptr<File>* file) = 0;
  virtual SysError Delete(const std::string& path) = 0;
  // Puts `from` in the place of `to` in one step: at every moment `to` names
  // either its old or its new content. Refuses a `to` that is read-only or
  // that the caller may not write, leaving it as it is.
  virtual SysError ReplaceFile(const std::string& from,
                               const std::string& to) = 0;

  // Opens an existing key below HKEY_LOCAL_MACHINE for full access; never
  // creates it.
  virtual SysError OpenMachineKey(const std::string& path,
                                  std::unique_ptr<RegistryKey>* key) = 0;

  // The platform's error code for each kind of failure that the layers
  // above detect themselves.
  virtual SysError ErrorCode(ErrorKind kind) const = 0;

  // Leaves `error` as the calling thread's last error for the host to read.
  virtual void SetLastError(SysError error) = 0;

  // The system's ANSI code page.
  virtual CodePage AnsiCodePage() = 0;
};

}  // namespace addline

#endif  // ADDLINE_PLATFORM_ENV_H_
