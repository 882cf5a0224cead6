// The registry change log: a REG_BINARY value holding one record per
// insertion, oldest first, each record five counted strings (a 32-bit
// little-endian byte count followed by the bytes): the file's path, the line,
// the section begin and end markers and the comment marker.
//
// The strings of a record are in the ANSI code page, as the byte-string
// exports take them. A record whose strings have no exact ANSI form (a wide
// call's path with characters outside the code page) holds them in UTF-8
// instead, and starts with the four bytes FF FF FF FF in front of the five
// counted strings: read as a count, that is larger than any value can be,
// so a reader that knows only ANSI records finds the change log undecodable
// at that record instead of taking its bytes for another path.
#ifndef ADDLINE_STORE_CHANGE_LOG_H_
#define ADDLINE_STORE_CHANGE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace addline {

struct ChangeLogRecord {
  std::string_view confFile;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view commentMarker;
  // The strings are UTF-8, not in the ANSI code page (the marked form).
  bool utf8 = false;
};

// The four bytes in front of a record whose strings are UTF-8, as a count.
inline constexpr uint32_t kUtf8RecordMark = 0xFFFFFFFFu;

// Appends the encoding of `record` to `log`; false (with `log` unchanged)
// when the result would not fit in a 32-bit size.
[[nodiscard]] bool EncodeChangeLogRecord(const ChangeLogRecord& record,
                                         std::string* log);

class HeldChangeLog;

// Appends one record to the value `logValue` under the existing key `logKey`
// below HKEY_LOCAL_MACHINE, holding the value's lock from the read to the
// write so that appends from any number of processes all keep their
// records: PrepareChangeLogAppend and HeldChangeLog::Commit. On failure
// *error tells why and the value is as before.
[[nodiscard]] bool AppendChangeLog(Env& env, const ChangeLogRecord& record,
                                   std::string_view logKey,
                                   std::string_view logValue, SysError* error);

// The first half of an append, for a change that must not land without its
// record: takes the value's lock in *held, reads the value and prepares it
// with `record` at its end (HeldChangeLog::Prepare), so that what is left
// to do once the change is made is HeldChangeLog::Commit. A missing value is
// created by the commit. A value of another type is not a change log and
// keeps its type and bytes (the "wrong type" error); a REG_BINARY value that
// does not decode as whole records is not appended to (the "bad data"
// error), and neither is one that the record would take beyond a 32-bit
// size (the "too large" error). On failure *error tells why, nothing is
// prepared and the value is as before.
[[nodiscard]] bool PrepareChangeLogAppend(Env& env,
                                          const ChangeLogRecord& record,
                                          std::string_view logKey,
                                          std::string_view logValue,
                                          HeldChangeLog* held, SysError* error);

// True when an append of `record` would find the key and a value that takes
// it now; writes nothing and takes no lock. On false *error tells why, as
// it would for the append.
[[nodiscard]] bool CanAppendChangeLog(Env& env, const ChangeLogRecord& record,
                                      std::string_view logKey,
                                      std::string_view logValue,
                                      SysError* error);

// The byte count in the first four bytes of `bytes`, little-endian.
uint32_t DecodeCount(std::string_view bytes);

// Reads the record that starts at *offset of `log` into `fields` and moves
// *offset past it; *utf8 tells whether it is the marked UTF-8 form. False
// when the bytes end inside the record: *offset is then that of the count
// that cannot be read or does not fit, and *field the index of the field it
// belongs to.
[[nodiscard]] bool ReadChangeLogRecord(std::string_view log, size_t* offset,
                                       std::string_view fields[5],
                                       size_t* field, bool* utf8);

// Reads the whole value `logValue` under the existing key `logKey` below
// HKEY_LOCAL_MACHINE, whatever its type, which goes to *type. On failure
// *error tells why (the platform's "file not found" error for a missing key
// or value).
[[nodiscard]] bool ReadChangeLog(Env& env, std::string_view logKey,
                                 std::string_view logValue, uint32_t* type,
                                 std::string* log, SysError* error);

// A change log held for a read and a rewrite: from Hold until the object
// goes, no other call appends to the value or rewrites it, in any process.
// A rewrite is prepared first and committed once whatever it records is
// done, so that the change and its record land together; a prepared value
// that is never committed is dropped when the object goes, and the value
// stays as it was. The key is flushed when the object goes.
class HeldChangeLog {
 public:
  HeldChangeLog() = default;
  HeldChangeLog(const HeldChangeLog&) = delete;
  HeldChangeLog& operator=(const HeldChangeLog&) = delete;
  ~HeldChangeLog();

  // Opens the existing key `logKey` below HKEY_LOCAL_MACHINE and takes the
  // lock of its value `logValue`, waiting a bounded time for another call
  // that holds it (then the "in use" error). On failure *error tells why;
  // nothing else may be called then.
  [[nodiscard]] bool Hold(Env& env, std::string_view logKey,
                          std::string_view logValue, SysError* error);
  // The value's type and bytes; the platform's "file not found" error when
  // it does not exist.
  [[nodiscard]] bool Read(uint32_t* type, std::string* log, SysError* error);
  // True when nobody but the caller and the superuser can have written the
  // value (see RegistryKey::CheckWritableOnlyByOwner); otherwise *why says
  // who else can and *error is the "writable by others" error.
  [[nodiscard]] bool CheckWritableOnlyByOwner(std::string* why,
                                              SysError* error);
  // Prepares the value to be exactly `log`, as REG_BINARY, where nobody
  // sees it yet (RegistryKey::PrepareBinaryValue); an earlier prepared value
  // is dropped.
  [[nodiscard]] bool Prepare(std::string_view log, SysError* error);
  // Puts the prepared value in place in one step (RegistryKey::CommitValue).
  [[nodiscard]] bool Commit(SysError* error);
  // Whether a prepared value waits for its commit.
  bool prepared() const { return prepared_; }
  // Prepare and Commit in one go.
  [[nodiscard]] bool Write(std::string_view log, SysError* error);

 private:
  Env* env_ = nullptr;
  std::string value_;
  std::unique_ptr<RegistryKey> key_;
  bool prepared_ = false;
};

}  // namespace addline

#endif  // ADDLINE_STORE_CHANGE_LOG_H_
