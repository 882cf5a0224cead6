// The narrow platform layer: the file and registry operations that loading,
// replacing and logging need, and nothing else. One backend per platform
// implements it; tests wrap it (EnvWrapper, FileClaimWrapper) to fail or
// interleave chosen operations.
//
// Every operation returns 0 on success or the system's error code (an errno
// value, or a Windows error code) on failure. Every object handed out owns
// what it holds (a descriptor, a handle, a lock) and releases it in its
// destructor on every path; no operation throws.
//
// One edit of a configuration file is, in this order:
//   LocateFile(path)               -> FileLocation (or ClaimFile(path), which
//                                  locates the file itself)
//   ClaimFileAt(location)          -> FileClaim, held to the end
//   FileClaim::OpenForReading      -> File; Size, ReadFromStart, Close
//   FileClaim::CreateBeside(temp)  -> File; Write, Sync, Size, Close
//   FileClaim::Replace(temp)       (or FileClaim::Discard(temp) after a
//                                  failure)
//   the FileClaim is destroyed
// A path is looked up once, by LocateFile: every later step goes to the
// directory that the walk found and, once claimed, to the file that was
// claimed there, as they were then, whatever the path names by then (POSIX:
// descriptors; Windows: the file's handle, held from the claim to the
// replacement, and its directory's path checked against it). Names given to
// a FileClaim are bare file names in that directory.
//
// One logged edit commits the file and its change-log record together:
// OpenMachineKey, LockValue, QueryValue, ReadValue, PrepareBinaryValue (the
// new value written where nobody sees it yet), then the file's replacement,
// then CommitValue, the key destroyed. Whatever fails before the
// replacement leaves the file and the value as they were.
#ifndef ADDLINE_PLATFORM_ENV_H_
#define ADDLINE_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"

namespace addline {

using SysError = int;

// How long LockValue waits for another holder of a value's lock.
inline constexpr long kValueLockWaitMs = 10000;

// The bytes that end a directory's name in a path: on POSIX only '/', a
// backslash being an ordinary byte of a name; on Windows '\\' and '/'.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// An open file, closed by Close or, failing that, by the destructor.
class File {
 public:
  virtual ~File() = default;
  // The file's size in bytes; the file position stays where it was.
  [[nodiscard]] virtual SysError Size(uint64_t* size) = 0;
  // Reads up to n bytes from the start of the file, stopping early only at
  // its end; *got tells how many arrived.
  [[nodiscard]] virtual SysError ReadFromStart(char* buffer, size_t n,
                                               size_t* got) = 0;
  // Writes all n bytes at the file position.
  [[nodiscard]] virtual SysError Write(const char* data, size_t n) = 0;
  // Returns once everything written has reached the storage device.
  [[nodiscard]] virtual SysError Sync() = 0;
  [[nodiscard]] virtual SysError Close() = 0;
};

// One configuration file claimed for one edit. From the moment ClaimFile
// hands it out until it is destroyed, no other claim on the same file (the
// same file on disk, whatever path names it) can be had, in this process or
// in any other; the claim outlives the replacement of the file's content.
//
// POSIX: the descriptor of the file's directory and the file's own
// descriptor with an exclusive flock, taken without waiting, and then the
// check that the name in that directory still leads to the locked inode;
// when it does not, the claim starts over on the file now there. Both
// descriptors stay open until the claim ends. Where the system grants it
// (the caller owns the file or has CAP_LEASE, and nobody has the file open
// for writing), a read lease on the file's descriptor besides: another
// program's open of the file for writing, or its truncation, then waits
// until the claim ends, and the claim knows that it waits. Windows: the file's
// handle, opened to share reading (and deletion, which replacing it needs) but
// no writing, so that another program's write fails while the claim is held
// instead of being lost; and a named mutex keyed by the file's identity
// (volume serial number and file index), "Global\" falling back to
// "Local\", taken without waiting (an abandoned one is taken over).
//
// The claim notes the file's identity, size and times as they are when it
// is taken. Replace puts nothing in the file's place unless the file and its
// name are still as noted then, and no writer waits on the lease; that is
// how a write by a program that takes no claim (an editor, a shell's ">>",
// the application itself), a removal or a rename of the file during the
// call is never undone: the call fails with ErrorCode(kChanged) instead,
// and a writer that waited writes the file as it is. POSIX: the new file
// goes in by an exchange of the two names where the file system has one,
// and when a writer came to wait on the lease in that moment, the old file
// goes back and the call fails the same way. What is not covered: a
// program that had the file open for writing before the claim (no lease
// then) and writes it between the last check and the rename; and where
// there is no lease (a caller who does not own the file, a file system
// without leases), a program that opens it in that moment. Windows: the
// new file goes in place with the handle held where the system renames
// over a file open for sharing deletion (POSIX semantics); elsewhere the
// handle goes just before the move, a second name of the old file made
// beforehand shows whether another program wrote it in that moment, and
// the old file then goes back in place, the call failing the same way.
//
// The files that a claim makes (CreateBeside, LinkBeside) are its own: it
// moves or removes only those, and only while the name still leads to the
// file that it made. Whatever else is in the directory is never opened,
// changed or removed, whoever it belongs to.
class FileClaim {
 public:
  virtual ~FileClaim() = default;
  // Opens the claimed file for reading. The File may be closed at any time;
  // the claim stays.
  [[nodiscard]] virtual SysError OpenForReading(
      std::unique_ptr<File>* file) = 0;

  // Creates the new file `name` beside the claimed file, exclusively (POSIX:
  // openat with O_CREAT|O_EXCL|O_NOFOLLOW; Windows: CREATE_NEW, a reparse
  // point counting as a name that exists), for writing. The "exists" error
  // (EEXIST, ERROR_FILE_EXISTS) when the name is taken by anything at all;
  // the caller then picks another name.
  //
  // The new file gets what the claimed file has, set on the new file itself
  // before anything is written, or the call fails with the system's
  // "permission" error and removes it again: POSIX: its owner, group and
  // permission bits (a set-ID bit that a write by an ordinary user clears is
  // put back by Sync), its ACL, and every other extended attribute that the
  // caller may set (a security label that only the superuser may set is
  // left as the system gives it), and its inode flags (chattr's d, A, S, ...)
  // that the caller may set. A file whose owner, group, mode, ACL or flags
  // the caller cannot reproduce is never replaced, for the superuser and an
  // ordinary user alike; so an ordinary user never takes over a file of
  // another user, and a set-group-ID directory never hands the file its
  // group. Windows: its file attributes (hidden, system, archive, ...) and
  // its owner, group and DACL, SeRestorePrivilege enabled for a moment
  // where the caller holds it and needs it for the owner; without it, an
  // owner the caller may not give fails the call (ERROR_INVALID_OWNER).
  [[nodiscard]] virtual SysError CreateBeside(const std::string& name,
                                              std::unique_ptr<File>* file) = 0;

  // Gives the claimed file the second name `name` beside it, which must not
  // exist ("exists" error otherwise, as CreateBeside); fails where the file
  // system has no second names.
  [[nodiscard]] virtual SysError LinkBeside(const std::string& name) = 0;

  // Puts the file `name` that this claim made in the claimed file's place in
  // one step: at every moment the claimed name leads to either the old or
  // the new content. Fails with ErrorCode(kChanged), replacing nothing, when
  // the name no longer leads to the claimed file or the file's size, content
  // or status has changed since the claim; refuses a file that the caller
  // may not write by the system's access rules (POSIX: the caller's
  // effective access, so the superuser may replace a file without write
  // bits and an ordinary user may not; Windows: the read-only attribute
  // too), leaving it as it is. POSIX: when a writer came to wait on the
  // lease during the exchange and the old file cannot be put back, the
  // new file stays, the old one stays under `name` where it still has that
  // name (the writer's write goes there), and the call fails with
  // ErrorCode(kNotRestored).
  [[nodiscard]] virtual SysError Replace(const std::string& name) = 0;

  // Puts the file `name` that this claim made at `target` beside it in one
  // step; an earlier file at `target` gives way.
  [[nodiscard]] virtual SysError MoveBeside(const std::string& name,
                                            const std::string& target) = 0;

  // Removes the file `name` that this claim made, when that name still
  // leads to it; anything else there stays.
  [[nodiscard]] virtual SysError Discard(const std::string& name) = 0;

  // Opens the file `name` that this claim made, for reading, when that name
  // still leads to it, with the owner, group and permissions that
  // CreateBeside gave it (ErrorCode(kChanged) otherwise): a file that
  // another program was given by its path (--validate's) is read back as it
  // is now, without following anything that was put at its name meanwhile.
  // POSIX: looked at through the descriptor opened; Windows: the identity
  // alone.
  [[nodiscard]] virtual SysError OpenMadeForReading(
      const std::string& name, std::unique_ptr<File>* file) = 0;

  // The path by which a program that RunProgram starts with
  // *passedDescriptor reaches the file `name` that this claim made (for
  // --validate): `pathByName`, that file's path, where nobody but the
  // superuser and the caller may change a directory on the way to it;
  // otherwise a path that reaches the open file itself, whatever is done
  // to the names on the way meanwhile (POSIX: /dev/fd/N of a descriptor of
  // that file, open for reading, that the claim holds until it ends or
  // this is called again, *passedDescriptor N). ErrorCode(kChanged) when
  // the name no longer leads to the file that was made. *passedDescriptor
  // is -1 when the program is given the path by name (always on Windows,
  // whose walk does not judge the owners of directories).
  [[nodiscard]] virtual SysError PathForProgram(const std::string& name,
                                                const std::string& pathByName,
                                                std::string* path,
                                                int* passedDescriptor) = 0;

  // Sets *names to the names in the claimed file's directory that start
  // with `prefix`, in no order (the numbered backups beside the file):
  // POSIX: read through the directory's descriptor; Windows: the directory
  // of the claimed path. Nothing there is opened.
  [[nodiscard]] virtual SysError ListBeside(
      const std::string& prefix, std::vector<std::string>* names) = 0;

  // 0 when Replace could put a file in the claimed file's place now, as far
  // as can be told without trying: the caller may write the file by the
  // system's access rules (as for Replace), and it is no mount point
  // (ErrorCode(kMountPoint)). For a dry run, which replaces nothing.
  [[nodiscard]] virtual SysError CheckReplaceable() = 0;

  // For a claimed file that Replace cannot replace because it is a mount
  // point: makes the claimed file itself hold the content of the file
  // `name` that this claim made, through the claimed file's own descriptor
  // (POSIX: a second descriptor of the same open file, reached through
  // /proc, never by its name): written from its start, cut to the new
  // length and synced. The same checks as Replace come first (the file
  // unchanged since the claim, the caller allowed to write it); the file
  // keeps its identity, owner, mode, ACL and attributes, and `name` stays
  // for Discard. Not atomic: a reader may see the file partly written, and
  // a crash may leave it so. Windows: ERROR_NOT_SUPPORTED.
  [[nodiscard]] virtual SysError Rewrite(const std::string& name) = 0;
};

// A FileClaim that forwards every operation to another one.
class FileClaimWrapper : public FileClaim {
 public:
  explicit FileClaimWrapper(std::unique_ptr<FileClaim> target)
      : target_(std::move(target)) {}
  FileClaim* target() const { return target_.get(); }

  [[nodiscard]] SysError OpenForReading(std::unique_ptr<File>* file) override {
    return target_->OpenForReading(file);
  }
  [[nodiscard]] SysError CreateBeside(const std::string& name,
                                      std::unique_ptr<File>* file) override {
    return target_->CreateBeside(name, file);
  }
  [[nodiscard]] SysError LinkBeside(const std::string& name) override {
    return target_->LinkBeside(name);
  }
  [[nodiscard]] SysError Replace(const std::string& name) override {
    return target_->Replace(name);
  }
  [[nodiscard]] SysError MoveBeside(const std::string& name,
                                    const std::string& target) override {
    return target_->MoveBeside(name, target);
  }
  [[nodiscard]] SysError Discard(const std::string& name) override {
    return target_->Discard(name);
  }
  [[nodiscard]] SysError OpenMadeForReading(
      const std::string& name, std::unique_ptr<File>* file) override {
    return target_->OpenMadeForReading(name, file);
  }
  [[nodiscard]] SysError PathForProgram(const std::string& name,
                                        const std::string& pathByName,
                                        std::string* path,
                                        int* passedDescriptor) override {
    return target_->PathForProgram(name, pathByName, path, passedDescriptor);
  }
  [[nodiscard]] SysError ListBeside(const std::string& prefix,
                                    std::vector<std::string>* names) override {
    return target_->ListBeside(prefix, names);
  }
  [[nodiscard]] SysError CheckReplaceable() override {
    return target_->CheckReplaceable();
  }
  [[nodiscard]] SysError Rewrite(const std::string& name) override {
    return target_->Rewrite(name);
  }

 private:
  std::unique_ptr<FileClaim> target_;
};

// An open registry key, closed by the destructor.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Waits, for at most kValueLockWaitMs, until no other key object in any
  // process holds the lock of value `name` of this key, and then holds it
  // until this key object is destroyed. Fails with ErrorCode(kInUse) when the
  // wait runs out. Only a caller who may write the value can take its lock,
  // so that one who may only read it cannot hold appends or undo off. POSIX
  // stand-in: a write lock on the value's file (an open file description
  // lock, which needs the file open for writing), taken again on the file
  // that the name leads to after each replacement; a missing value is
  // created empty first (its 4-byte type alone), and that file goes again
  // when the key object is destroyed without a CommitValue. Windows: a named
  // mutex keyed by key path and value name, which only administrators, the
  // system and the caller's own account may take.
  [[nodiscard]] virtual SysError LockValue(const std::string& name) = 0;
  // The value's type and size without its data; the "file not found" error
  // of the platform when the value does not exist.
  [[nodiscard]] virtual SysError QueryValue(const std::string& name,
                                            uint32_t* type, uint32_t* size) = 0;
  // Copies at most *size bytes of the value into buffer and sets *size to the
  // number copied; fails when the value is larger than the buffer.
  [[nodiscard]] virtual SysError ReadValue(const std::string& name,
                                           char* buffer, uint32_t* size) = 0;
  // Prepares the value's new content, exactly these bytes with type
  // REG_BINARY, without changing what readers see: everything that can fail
  // short of the final step fails here, so that CommitValue is left with as
  // little as the system allows. The POSIX stand-in writes and syncs a file
  // that it creates exclusively, never through a link, under a name that
  // nobody can guess ahead of the call and that no value name can be, in the
  // key's directory; the file keeps the old value file's owner, group and
  // permission bits, and a new value's file gets its key directory's read
  // bits and the owner's write bit, never a write bit for others. Fails,
  // preparing nothing, when the old owner or group cannot be kept. Windows:
  // the key's access for setting values and the name are checked and the
  // bytes kept. A new PrepareBinaryValue replaces a prepared one; one that is
  // never committed is dropped when the key object goes.
  [[nodiscard]] virtual SysError PrepareBinaryValue(const std::string& name,
                                                    const char* data,
                                                    uint32_t size) = 0;
  // Makes the prepared content the value's in one step: a reader sees the old
  // bytes or the new ones. POSIX stand-in: a rename over the value's file,
  // then the key's directory synced. Windows: RegSetValueExW, which the
  // registry applies whole. EINVAL (ERROR_INVALID_FUNCTION) when nothing is
  // prepared for `name`.
  [[nodiscard]] virtual SysError CommitValue(const std::string& name) = 0;
  // PrepareBinaryValue and CommitValue in one go.
  [[nodiscard]] SysError SetBinaryValue(const std::string& name,
                                        const char* data, uint32_t size) {
    const SysError error = PrepareBinaryValue(name, data, size);
    return error != 0 ? error : CommitValue(name);
  }
  // 0 when nobody but the superuser and the caller can change the value or
  // put another one in its place; otherwise ErrorCode(kWritableByOthers),
  // with *why saying what others can write. Records of a value that another
  // user could have written must not drive edits of the caller's files. POSIX
  // stand-in: the value's file, its key directory and every directory above
  // it up to the registry root are owned by the superuser or the caller and
  // not writable by their group or others (a missing value's file is no
  // failure), and so is every directory from / to the registry root, where
  // a sticky one may be writable by others. The directories checked are
  // those that opening the key walked through. Windows: a key below
  // HKEY_LOCAL_MACHINE is writable only by administrators unless its access
  // list was widened, which is not inspected; always 0.
  [[nodiscard]] virtual SysError CheckWritableOnlyByOwner(
      const std::string& name, std::string* why) = 0;
  virtual void Flush() = 0;
};

inline constexpr uint32_t kRegBinary = 3;

// Memory that holds a loaded file's text, released by its destructor.
class TextMemory {
 public:
  virtual ~TextMemory() = default;
  virtual char* data() = 0;
};

enum class ErrorKind {
  kValueNotFound,  // a registry value does not exist
  kOutOfMemory,
  kTooLarge,  // a file or value beyond the sizes that fit
  kIo,        // fewer bytes written than there should be
  // The file or value is claimed or locked by another call; trying again
  // later may succeed. POSIX: EBUSY. Windows: ERROR_SHARING_VIOLATION.
  kInUse,
  // Stored bytes do not decode as what they should hold (a change log that
  // is not whole records). POSIX: EBADMSG. Windows: ERROR_INVALID_DATA.
  kBadData,
  // The file changed, went or was renamed between its claim and its
  // replacement, by a program that takes no claim; nothing was replaced,
  // and trying again works on the file as it is now. POSIX: ESTALE.
  // Windows: ERROR_FILE_INVALID.
  kChanged,
  // A name is taken by something, whatever it is. POSIX: EEXIST. Windows:
  // ERROR_FILE_EXISTS.
  kExists,
  // An argument that the call does not take. POSIX: EINVAL. Windows:
  // ERROR_INVALID_PARAMETER.
  kBadArgument,
  // Text that the call looks for is not there (a section marker). POSIX:
  // ENOENT. Windows: ERROR_NOT_FOUND.
  kNotFound,
  // A registry value has another type than the one wanted (a string where a
  // change log should be). POSIX: EMEDIUMTYPE. Windows:
  // ERROR_DATATYPE_MISMATCH.
  kWrongType,
  // A registry value that others than its owner and the superuser could
  // have written (see RegistryKey::CheckWritableOnlyByOwner). POSIX: EPERM.
  // Windows: ERROR_ACCESS_DENIED.
  kWritableByOthers,
  // Text that has no exact equivalent in the code page it is converted to,
  // or that is no valid text in its own. POSIX: EILSEQ. Windows:
  // ERROR_NO_UNICODE_TRANSLATION.
  kNoTranslation,
  // A step of a path that is not safe to follow (see Env::LocateFile): a
  // directory or link of another user leads to something that is not hers.
  // POSIX: ENOLINK. Windows: ERROR_CANT_ACCESS_FILE.
  kUnsafePath,
  // The file was replaced, but another program that was waiting to write it
  // as it was could not be given the old file back: its write goes to the
  // old file, which stays under the temporary name where it still has one.
  // POSIX: ENOTRECOVERABLE. Windows: ERROR_REQUEST_ABORTED.
  kNotRestored,
  // The file is a mount point (another file is mounted on its name, as a
  // container's /etc/hosts is), so no other file can take its place; it
  // can only be rewritten in place (FileClaim::Rewrite). POSIX: EXDEV.
  // Windows: ERROR_NOT_SAME_DEVICE.
  kMountPoint,
};

// What a file that Env::CreateMissingFile makes gets in place of the
// defaults, set on the new file before anything is written to it. Unset
// members keep the defaults.
struct NewFileAttributes {
  // Permission bits (07777), exactly; the default is 0666 less the umask.
  std::optional<uint32_t> mode;
  // POSIX user and group numbers; the default is the caller's, or that of
  // the directory's owner for the superuser in another user's directory.
  std::optional<uint32_t> owner;
  std::optional<uint32_t> group;
  bool any() const { return mode || owner || group; }
};

// How Env::LocateFile takes a symbolic link that is the path's last part.
enum class LastLink {
  // Followed like the links before it: the location is the file it leads
  // to, and the replacement replaces that file.
  kFollow,
  // Kept: the location is the link itself. The claim reads the file that
  // it leads to, and the replacement puts a regular file in the link's
  // place; the file it led to keeps its old content.
  kKeep,
};

// A configuration file found by Env::LocateFile, or a free name where one
// may be created: where it is (POSIX: the descriptor of its directory and
// its name there, Windows: its path) and the path that names it. The
// location stays where the walk found it, whatever the path names later.
class FileLocation {
 public:
  virtual ~FileLocation() = default;
  // The location's absolute path as the walk found it: on POSIX every link
  // on the way replaced by where it led, "." and ".." gone; the last part
  // is a link only under LastLink::kKeep. This is the path that messages
  // and change-log records name.
  virtual const std::string& path() const = 0;
  // Whether anything had the name when it was located (a link, dangling or
  // not, counts).
  virtual bool found() const = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The platform's process-wide backend.
  static Env* Default();

  // Claims the existing regular file at `path` for one edit (see FileClaim):
  // LocateFile(path, LastLink::kKeep) and ClaimFileAt of that location. Fails
  // with ErrorCode(kInUse) at once, without waiting, when another claim on
  // the file is held (Windows: also while another program has it open for
  // writing); with the system's error when the file cannot be opened, with
  // ErrorCode(kUnsafePath) for a step that is not safe to follow, and with
  // an error of its own for something that is not a regular file (a
  // directory, a FIFO, a device). Nothing on disk changes.
  [[nodiscard]] virtual SysError ClaimFile(
      const std::string& path, std::unique_ptr<FileClaim>* claim) = 0;

  // Finds the file at `path`, looking it up once. POSIX: component by
  // component from "/" (or from the working directory for a relative path),
  // each through a descriptor that opens nothing but the name (O_PATH,
  // never following a link by itself), with ".." leading back to the
  // directory that the walk came down from (ErrorCode(kChanged) when the
  // directory reached is no longer in it: it was moved during the walk),
  // so that the path is always that of where the walk really went. A step
  // is taken only when it is safe: a directory or link of a user other than
  // the superuser and the caller may lead only to what that same user owns
  // (a directory's entries, or where a link leads, an absolute link leading
  // to "/"), or, for a caller other than the superuser, to what the caller
  // owns; one of the superuser or of the caller may lead anywhere. A link is
  // followed by reading it and walking on by the same rule, at most 40 links
  // in all (ELOOP). A step that breaks the rule fails with
  // ErrorCode(kUnsafePath), *unsafeStep saying which step it was, and
  // nothing beyond it is looked at. What the walk ends at is never opened:
  // only a regular file, a link under LastLink::kKeep, or a free name is a
  // location (a directory gives EISDIR, anything else EISNAM, which means
  // that alone). A missing last part in an existing directory is a location
  // that was not found(), unless a link led to it (a dangling link gives
  // ENOENT). Windows: the path made whole, and with LastLink::kFollow the
  // final path of what it names. Each backend defines it; wrappers forward
  // it.
  [[nodiscard]] virtual SysError LocateFile(
      const std::string& path, LastLink lastLink,
      std::unique_ptr<FileLocation>* location, std::string* unsafeStep);

  // Claims the regular file at `location`, which this Env's LocateFile made,
  // as ClaimFile(path) does: POSIX, in the directory the walk found, the
  // name's entry looked at again without opening it and, where it is a link
  // kept by LastLink::kKeep, the file it leads to reached by LocateFile's
  // rule; the type is checked before anything is opened. A name that has
  // become a link since a LastLink::kFollow walk gives ErrorCode(kChanged).
  // Each backend defines it; wrappers forward it.
  [[nodiscard]] virtual SysError ClaimFileAt(const FileLocation& location,
                                             std::unique_ptr<FileClaim>* claim);

  // Creates an empty regular file at a location that was not found (POSIX:
  // through the directory's descriptor, exclusively and never through a
  // link, with permissions 0666 less the umask) and notes its identity in
  // the location. A name that is taken by then is no failure and is left
  // alone: *created tells whether the file was made. At a location that was
  // found nothing is made. POSIX: in a directory that its group or others
  // may write, a file there, or a link there to it, that belongs to none of
  // the superuser, the caller and the directory's owner may have been put
  // there by another user first, and is not taken: ErrorCode(kExists), and
  // ClaimFileAt of the location refuses it the same way whenever it came.
  // `attributes` are set on the new file's descriptor before anything else
  // reaches it (the owner and group first, then the mode, the file being
  // private until then); one that the caller may not give (another user's
  // ownership, a group she is not in, a set-group-ID bit for such a group)
  // fails the call with the "permission" error and the file goes again.
  // Windows takes none of them (ERROR_NOT_SUPPORTED). Each backend defines
  // it; wrappers forward it.
  [[nodiscard]] virtual SysError CreateMissingFile(
      FileLocation& location, const NewFileAttributes& attributes,
      bool* created);

  // Removes the file that CreateMissingFile made at `location` when the name
  // still leads to it and it is still empty (POSIX: checked and removed
  // through the directory's descriptor); anything else there stays. Each
  // backend defines it; wrappers forward it.
  virtual void RemoveCreatedFile(const FileLocation& location);

  // The longest path, in bytes and written the way `path` is, that the
  // platform takes for another file in the directory of `path`: Windows
  // counts the whole path, the current directory in front of a relative one
  // included, against MAX_PATH. SIZE_MAX where only the name limit applies.
  virtual size_t LongestPathBeside(const std::string& /*path*/) {
    return SIZE_MAX;
  }

  // Opens an existing key below HKEY_LOCAL_MACHINE for full access; never
  // creates it.
  [[nodiscard]] virtual SysError OpenMachineKey(
      const std::string& path, std::unique_ptr<RegistryKey>* key) = 0;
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
  [[nodiscard]] static SysError ErrorCode(ErrorKind kind);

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
  [[nodiscard]] virtual SysError ConvertText(std::string_view text, int from,
                                             int to, std::string* converted);

  // Runs the program argv[0], looked up in the PATH where it holds no
  // directory separator, with the arguments `argv`, and waits until it ends
  // (the tool's --validate): its standard input is the null device, its
  // standard output and its standard error are the caller's standard error.
  // A `passedDescriptor` other than -1 (POSIX only:
  // FileClaim::PathForProgram's) stays open in the program under the same
  // number; no other descriptor of the caller does. *exitStatus is its exit
  // status, or 128 plus the number of the signal that ended it. A signal that
  // would end the caller meanwhile (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT) is
  // passed on to the program instead, so that the caller outlives it and can
  // clean up; a program that then exits with 0 all the same gets 128 plus that
  // signal's number. Fails with the system's error when the program cannot be
  // started (a missing one: ENOENT, ERROR_FILE_NOT_FOUND). Each backend file
  // defines it; wrappers forward it.
  [[nodiscard]] virtual SysError RunProgram(
      const std::vector<std::string>& argv, int passedDescriptor,
      int* exitStatus);

  // Memory for `size` bytes of a file's text (at least one byte), whose
  // content is undefined until the caller fills it; throws std::bad_alloc
  // when there is none. The default is memory from the heap. A backend may
  // hand out memory that the system backs with large pages where it can, so
  // that filling a large text costs one fault per large page instead of one
  // per 4 KiB.
  virtual std::unique_ptr<TextMemory> NewTextMemory(size_t size) {
    class HeapText final : public TextMemory {
     public:
      explicit HeapText(size_t size)
          : bytes_(
                std::make_unique_for_overwrite<char[]>(size > 0 ? size : 1)) {}
      char* data() override { return bytes_.get(); }

     private:
      std::unique_ptr<char[]> bytes_;
    };
    return std::make_unique<HeapText>(size);
  }
};

// An Env that forwards every operation to another one; a test layer derives
// from it and overrides only the operations it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  [[nodiscard]] SysError ClaimFile(const std::string& path,
                                   std::unique_ptr<FileClaim>* claim) override {
    return target_->ClaimFile(path, claim);
  }
  [[nodiscard]] SysError LocateFile(const std::string& path, LastLink lastLink,
                                    std::unique_ptr<FileLocation>* location,
                                    std::string* unsafeStep) override {
    return target_->LocateFile(path, lastLink, location, unsafeStep);
  }
  [[nodiscard]] SysError ClaimFileAt(
      const FileLocation& location,
      std::unique_ptr<FileClaim>* claim) override {
    return target_->ClaimFileAt(location, claim);
  }
  [[nodiscard]] SysError CreateMissingFile(FileLocation& location,
                                           const NewFileAttributes& attributes,
                                           bool* created) override {
    return target_->CreateMissingFile(location, attributes, created);
  }
  void RemoveCreatedFile(const FileLocation& location) override {
    target_->RemoveCreatedFile(location);
  }
  size_t LongestPathBeside(const std::string& path) override {
    return target_->LongestPathBeside(path);
  }
  [[nodiscard]] SysError OpenMachineKey(
      const std::string& path, std::unique_ptr<RegistryKey>* key) override {
    return target_->OpenMachineKey(path, key);
  }
  std::string MachineKeyLocation(const std::string& path) override {
    return target_->MachineKeyLocation(path);
  }
  void SetLastError(SysError error) override { target_->SetLastError(error); }
  CodePage AnsiCodePage() override { return target_->AnsiCodePage(); }
  int PathCodePage() override { return target_->PathCodePage(); }
  [[nodiscard]] SysError ConvertText(std::string_view text, int from, int to,
                                     std::string* converted) override {
    return target_->ConvertText(text, from, to, converted);
  }
  [[nodiscard]] SysError RunProgram(const std::vector<std::string>& argv,
                                    int passedDescriptor,
                                    int* exitStatus) override {
    return target_->RunProgram(argv, passedDescriptor, exitStatus);
  }
  std::unique_ptr<TextMemory> NewTextMemory(size_t size) override {
    return target_->NewTextMemory(size);
  }

 private:
  Env* target_;
};

}  // namespace addline

#endif  // ADDLINE_PLATFORM_ENV_H_
