// The narrow platform layer: the file and registry operations that loading,
// replacing and logging need, and nothing else. One backend per platform
// implements it; tests wrap it (EnvWrapper) to fail or interleave chosen
// operations.
//
// Every operation returns 0 on success or the system's error code (an errno
// value, or a Windows error code) on failure. Every object handed out owns
// what it holds (a descriptor, a handle, a lock) and releases it in its
// destructor on every path; no operation throws.
//
// One edit of a configuration file is, in this order:
//   ClaimFile(path)              -> FileClaim, held to the end
//   FileClaim::OpenForReading    -> File; Size, ReadFromStart, Close
//   CreateReplacement(temp, path)-> File; Write, Sync, Size, Close
//   ReplaceFile(temp, path)      (or Delete(temp) after a failure)
//   the FileClaim is destroyed
// and one append to the change log is OpenMachineKey, LockValue, QueryValue,
// ReadValue, SetBinaryValue, Flush, the key destroyed.
#ifndef ADDLINE_PLATFORM_ENV_H_
#define ADDLINE_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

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

// One configuration file claimed for one edit. From the moment ClaimFile
// hands it out until it is destroyed, no other claim on the same file (the
// same file on disk, whatever path names it) can be had, in this process or
// in any other; the claim outlives the replacement of the file's content.
//
// POSIX: the file's descriptor with an exclusive flock, taken without
// waiting, and then the check that the path still names the locked inode
// (device and inode number); when it does not, the claim starts over on the
// file now there. The descriptor stays open until the claim ends.
// Windows: a named mutex keyed by the file's identity (volume serial number
// and file index), "Global\" falling back to "Local\", taken without
// waiting (an abandoned one is taken over) and held until the claim ends.
class FileClaim {
 public:
  virtual ~FileClaim() = default;
  // Opens the claimed file for reading. The File may be closed at any time;
  // the claim stays.
  virtual SysError OpenForReading(std::unique_ptr<File>* file) = 0;
};

// An open registry key, closed by the destructor.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Waits, for a bounded time, until no other key object in any process
  // holds the lock of value `name` of this key, and then holds it until this
  // key object is destroyed. Fails with ErrorCode(kInUse) when the wait runs
  // out. POSIX stand-in: an flock on the key's directory (so it serialises
  // every value of the key). Windows: a named mutex keyed by key path and
  // value name.
  virtual SysError LockValue(const std::string& name) = 0;
  // The value's type and size without its data; the "file not found" error
  // of the platform when the value does not exist.
  virtual SysError QueryValue(const std::string& name, uint32_t* type,
                              uint32_t* size) = 0;
  // Copies at most *size bytes of the value into buffer and sets *size to the
  // number copied; fails when the value is larger than the buffer.
  virtual SysError ReadValue(const std::string& name, char* buffer,
                             uint32_t* size) = 0;
  // Makes the value exactly these bytes with type REG_BINARY, in one step: a
  // reader sees the old bytes or the new ones. The POSIX stand-in writes a
  // temporary file that it creates exclusively under a name that nothing
  // holds (never following a link, never opening, replacing or removing a
  // file it did not create) and renames it over the value's file; the new
  // file keeps the old one's owner, group and permission bits, and a new
  // value's file gets its key directory's permission bits without the
  // execute bits. Fails, changing nothing, when the old owner or group
  // cannot be kept.
  virtual SysError SetBinaryValue(const std::string& name, const char* data,
                                  uint32_t size) = 0;
  // 0 when nobody but the superuser and the caller can change the value or
  // put another one in its place; otherwise ErrorCode(kWritableByOthers),
  // with *why saying what others can write. Records of a value that another
  // user could have written must not drive edits of the caller's files. POSIX
  // stand-in: the value's file, its key directory and every directory above
  // it up to the registry root are owned by the superuser or the caller and
  // not writable by their group or others (a missing value's file is no
  // failure). Windows: a key below HKEY_LOCAL_MACHINE is writable only by
  // administrators unless its access list was widened, which is not
  // inspected; always 0.
  virtual SysError CheckWritableOnlyByOwner(const std::string& name,
                                            std::string* why) = 0;
  virtual void Flush() = 0;
};

inline constexpr uint32_t kRegBinary = 3;

enum class ErrorKind {
  kValueNotFound,  // a registry value does not exist
  kOutOfMemory,
  kTooLarge,  // a file or value beyond the sizes that fit
  kIo,        // fewer bytes read or written than there should be
  // The file or value is claimed or locked by another call; trying again
  // later may succeed. POSIX: EBUSY. Windows: ERROR_SHARING_VIOLATION.
  kInUse,
  // Stored bytes do not decode as what they should hold (a change log that
  // is not whole records). POSIX: EBADMSG. Windows: ERROR_INVALID_DATA.
  kBadData,
  // An argument that the call does not take. POSIX: EINVAL. Windows:
  // ERROR_INVALID_PARAMETER.
  kBadArgument,
  // Text that the call looks for is not there (a section marker). POSIX:
  // ENOENT. Windows: ERROR_NOT_FOUND.
  kNotFound,
  // Text that has no exact equivalent in the code page it is converted to,
  // or that is no valid text in its own. POSIX: EILSEQ. Windows:
  // ERROR_NO_UNICODE_TRANSLATION.
  kNoTranslation,
  // A registry value has another type than the one wanted (a string where a
  // change log should be). POSIX: EMEDIUMTYPE. Windows:
  // ERROR_DATATYPE_MISMATCH.
  kWrongType,
  // A registry value that others than its owner and the superuser could
  // have written (see RegistryKey::CheckWritableOnlyByOwner). POSIX: EPERM.
  // Windows: ERROR_ACCESS_DENIED.
  kWritableByOthers,
};

class Env {
 public:
  virtual ~Env() = default;

  // The platform's process-wide backend.
  static Env* Default();

  // Claims the existing regular file at `path` for one edit (see FileClaim).
  // Fails with ErrorCode(kInUse) at once, without waiting, when another claim
  // on the file is held; with the system's error when the file cannot be
  // opened, and with an error of its own for something that is not a regular
  // file (a directory, a FIFO, a device). Nothing on disk changes.
  virtual SysError ClaimFile(const std::string& path,
                             std::unique_ptr<FileClaim>* claim) = 0;

  // Creates the file `path` that is to replace `model_path`, exclusively
  // (POSIX: O_CREAT|O_EXCL|O_NOFOLLOW; Windows: CREATE_NEW), for writing.
  // Never opens, truncates or writes a file that this call did not create.
  // A leftover at `path` is deleted and the name created anew only when it
  // is a regular file with one link owned by the caller's effective user
  // (Windows: not a reparse point or a directory, no second name, and
  // deletable by the caller); any other leftover fails the call with
  // the system's "exists" error and stays untouched.
  //
  // The new file gets what `model_path` has, set on the new file itself
  // before anything is written: POSIX: its owner and group where the caller
  // may set them (the superuser always; otherwise the group where the caller
  // is a member of it), its permission bits (a set-ID bit that a write by an
  // ordinary user clears is put back by Sync) and every extended attribute
  // (ACLs and security labels among them; one that the caller may not set
  // is skipped, except an ACL, whose loss fails the call). Windows: its file
  // attributes (hidden, system, archive, ...) and its security descriptor
  // (owner, group, DACL) where the caller may set them. On failure nothing
  // is left at `path` that this call made.
  virtual SysError CreateReplacement(const std::string& path,
                                     const std::string& model_path,
                                     std::unique_ptr<File>* file) = 0;
  virtual SysError Delete(const std::string& path) = 0;
  // Puts `from` in the place of `to` in one step: at every moment `to` names
  // either its old or its new content. Refuses a `to` that is read-only or
  // that the caller may not write, leaving it as it is.
  virtual SysError ReplaceFile(const std::string& from,
                               const std::string& to) = 0;
  // Gives the existing file `existing` the second name `link`, which must
  // not exist; fails where the file system has no second names.
  virtual SysError LinkFile(const std::string& existing,
                            const std::string& link) = 0;
  // The longest path, in bytes and written the way `path` is, that the
  // platform takes for another file in the directory of `path`: Windows
  // counts the whole path, the current directory in front of a relative one
  // included, against MAX_PATH. SIZE_MAX where only the name limit applies.
  virtual size_t LongestPathBeside(const std::string& /*path*/) {
    return SIZE_MAX;
  }

  // Opens an existing key below HKEY_LOCAL_MACHINE for full access; never
  // creates it.
  virtual SysError OpenMachineKey(const std::string& path,
                                  std::unique_ptr<RegistryKey>* key) = 0;
  // Where the key `path` below HKEY_LOCAL_MACHINE is, or would be, in the
  // platform's words, for messages about a key that cannot be opened.
  // Windows: HKEY_LOCAL_MACHINE\ and the path. POSIX stand-in: the key's
  // directory, each component that exists as found (without regard to case)
  // and the rest as given. Empty when memory runs out.
  virtual std::string MachineKeyLocation(const std::string& path) {
    try {
      return "HKEY_LOCAL_MACHINE\\" + path;
    } catch (const std::bad_alloc&) {
      return std::string();
    }
  }

  // The platform's error code for each kind of failure that the layers
  // above detect themselves. One table per platform, defined by its
  // backend, so that every layer stacked on a backend reports the same codes.
  static SysError ErrorCode(ErrorKind kind);

  // Leaves `error` as the calling thread's last error for the host to read.
  virtual void SetLastError(SysError error) = 0;

  // The system's ANSI code page.
  virtual CodePage AnsiCodePage() = 0;

  // The code page of the paths, key paths and value names that this Env
  // takes: 65001 (UTF-8) on Windows, whose backend hands them to the wide
  // calls as UTF-16; 0 on POSIX, where a name is the bytes it was given.
  virtual int PathCodePage() { return 0; }

  // Appends `text`, written in the code page numbered `from`, to *converted
  // in the code page numbered `to` (Windows numbers: 65001 UTF-8, 1200
  // UTF-16LE, 1201 UTF-16BE, 1252, 932, ...), through the system's own
  // converters: MultiByteToWideChar and WideCharToMultiByte on Windows,
  // iconv on POSIX. Strict both ways: a byte sequence that is no character
  // of `from`, or a character that `to` has no exact equivalent for, fails
  // the call with ErrorCode(kNoTranslation); no best fit, replacement or
  // dropped character is ever produced. A code page that the system cannot
  // convert fails with the system's error. On failure *converted is as it
  // was. Each backend file defines it; wrappers forward it.
  virtual SysError ConvertText(std::string_view text, int from, int to,
                               std::string* converted);
};

// An Env that forwards every operation to another one; a test layer derives
// from it and overrides only the operations it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override {
    return target_->ClaimFile(path, claim);
  }
  SysError CreateReplacement(const std::string& path,
                             const std::string& model_path,
                             std::unique_ptr<File>* file) override {
    return target_->CreateReplacement(path, model_path, file);
  }
  SysError Delete(const std::string& path) override {
    return target_->Delete(path);
  }
  SysError ReplaceFile(const std::string& from,
                       const std::string& to) override {
    return target_->ReplaceFile(from, to);
  }
  SysError LinkFile(const std::string& existing,
                    const std::string& link) override {
    return target_->LinkFile(existing, link);
  }
  size_t LongestPathBeside(const std::string& path) override {
    return target_->LongestPathBeside(path);
  }
  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override {
    return target_->OpenMachineKey(path, key);
  }
  std::string MachineKeyLocation(const std::string& path) override {
    return target_->MachineKeyLocation(path);
  }
  void SetLastError(SysError error) override { target_->SetLastError(error); }
  CodePage AnsiCodePage() override { return target_->AnsiCodePage(); }
  int PathCodePage() override { return target_->PathCodePage(); }
  SysError ConvertText(std::string_view text, int from, int to,
                       std::string* converted) override {
    return target_->ConvertText(text, from, to, converted);
  }

 private:
  Env* target_;
};

}  // namespace addline

#endif  // ADDLINE_PLATFORM_ENV_H_
