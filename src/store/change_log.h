// The registry change log: a REG_BINARY value holding one record per change,
// oldest first. docs/change-log.md describes the bytes; there are three forms:
//
// - The ANSI record: five counted strings (a 32-bit little-endian byte count
//   followed by the bytes): the file's path, the line, the section begin and
//   end markers and the comment marker, in the ANSI code page, as the
//   byte-string export without flags takes them.
// - The UTF-8 record: the four bytes FF FF FF FF in front of the same five
//   strings in UTF-8, as earlier versions wrote for a wide call whose strings
//   had no exact ANSI form. Read as a count, the mark is larger than any value
//   can be, so a reader that knows only ANSI records finds the change log
//   undecodable at that record instead of taking its bytes for another path.
// - The tagged record: the mark FE FF FF FF (again no possible count), the
//   size of the rest of the record, what the change was (a line inserted,
//   replaced or taken out), the choices of the call that undo needs to find
//   the line again exactly (the flags), the code page of the strings and of
//   a file without a byte-order mark, the five strings, and tagged fields
//   for the rest (further comment markers, the line that was replaced, the
//   anchor of a line taken out). Wide calls, calls with flags and the tool
//   write it. The size lets a reader pass over a record that holds what it
//   does not know; such a record decodes, but is not undone.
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

// What a tagged record says was done.
enum class RecordKind : uint32_t {
  kInserted = 0,  // `line` was inserted next to `anchor`'s line
  kReplaced = 1,  // `line` took the place of `oldLine`
  kRemoved = 2,   // `line` was taken out from next to `anchor`'s line
};

// The flags of a tagged record: how the call read the file, so that undo
// reads it the same way.
inline constexpr uint32_t kRecordAtLineStart = 0x01;
inline constexpr uint32_t kRecordIgnoreCase = 0x02;
inline constexpr uint32_t kRecordEndOptional = 0x04;
// The line breaks were taken from the text (the tool's --eol auto, the
// export's ADDLINE_EOL_AUTO); without it, kRecordEolLf says LF and its
// absence CR LF.
inline constexpr uint32_t kRecordEolFromText = 0x08;
inline constexpr uint32_t kRecordEolLf = 0x10;
// A mixed file's line breaks: every LF ends a line (Eol::kLfOrCrLf).
inline constexpr uint32_t kRecordEolLfOrCrLf = 0x20;
// `sectionBegin` names an INI section whose header line starts the section.
inline constexpr uint32_t kRecordIniSection = 0x40;
// The line was (kInserted) or stood (kRemoved) behind the last line holding
// `anchor`, or at the section's end without one; without this flag in front
// of the first such line, or at the section's start.
inline constexpr uint32_t kRecordAfter = 0x80;
inline constexpr uint32_t kKnownRecordFlags = 0xFF;

struct ChangeLogRecord {
  std::string_view confFile;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view commentMarker;
  // The strings are UTF-8: the UTF-8 form, or a tagged record whose strings'
  // code page is 65001.
  bool utf8 = false;

  // The tagged form and what only it holds.
  bool tagged = false;
  RecordKind kind = RecordKind::kInserted;
  uint32_t flags = 0;
  // The code page of the strings, and that of a file without a byte-order
  // mark (0: the ANSI code page of whoever reads the record).
  uint32_t stringsCodePage = 0;
  uint32_t unmarkedCodePage = 0;
  // Comment markers beside `commentMarker`, in the order given.
  std::vector<std::string_view> moreCommentMarkers = {};
  std::string_view oldLine = {};  // kReplaced
  std::string_view anchor = {};
  // False for a decoded tagged record that holds a kind, a flag or a field
  // that this version does not know: it is listed, but never undone.
  bool known = true;
};

// The four bytes in front of a record whose strings are UTF-8, as a count.
inline constexpr uint32_t kUtf8RecordMark = 0xFFFFFFFFu;
// The four bytes that start a tagged record, as a count.
inline constexpr uint32_t kTaggedRecordMark = 0xFFFFFFFEu;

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
// created by the commit. A value that others than the caller and the
// superuser can write is not appended to (HeldChangeLog::Hold). A value of
// another type is not a change log and keeps its type and bytes (the "wrong
// type" error); a REG_BINARY value that does not decode as whole records is not
// appended to (the "bad data" error), and neither is one that the record would
// take beyond a 32-bit size (the "too large" error). On failure *error tells
// why, nothing is prepared and the value is as before.
[[nodiscard]] bool PrepareChangeLogAppend(Env& env,
                                          const ChangeLogRecord& record,
                                          std::string_view logKey,
                                          std::string_view logValue,
                                          HeldChangeLog* held, SysError* error);

// True when an append of `record` would find the key and a value that takes
// it now, one that only the caller and the superuser can write; writes
// nothing and takes no lock. On false *error tells why, as
// it would for the append.
[[nodiscard]] bool CanAppendChangeLog(Env& env, const ChangeLogRecord& record,
                                      std::string_view logKey,
                                      std::string_view logValue,
                                      SysError* error);

// The byte count in the first four bytes of `bytes`, little-endian.
uint32_t DecodeCount(std::string_view bytes);

// Reads the record that starts at *offset of `log` into *record (views into
// `log`) and moves *offset past it. False when the bytes do not hold a whole
// record there: *offset is then that of the count that cannot be read or
// does not fit, *field the index of the field it belongs to (0 to 4 the
// five strings, 5 a tagged record's size, 6 its tagged fields), and *end the
// end of the bytes that the count had to fit in: the value's end, or a tagged
// record's (a record size too small for the record's header and five counts
// gives *end == *offset).
[[nodiscard]] bool ReadChangeLogRecord(std::string_view log, size_t* offset,
                                       ChangeLogRecord* record, size_t* field,
                                       size_t* end);

// Whether `log` is whole records, of any form.
[[nodiscard]] bool IsWholeChangeLog(std::string_view log);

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
  // that holds it (then the "in use" error). A value that someone other
  // than the caller and the superuser can have written (see
  // RegistryKey::CheckWritableOnlyByOwner) is neither locked nor touched:
  // its records could be anyone's, and an append would leave the record of
  // a change where she can take it out again; the "writable by others"
  // error then, and *writableByOthers, when given, says who else can. On
  // failure *error tells why; nothing else may be called then.
  [[nodiscard]] bool Hold(Env& env, std::string_view logKey,
                          std::string_view logValue, SysError* error,
                          std::string* writableByOthers = nullptr);
  // The value's type and bytes; the platform's "file not found" error when
  // it does not exist.
  [[nodiscard]] bool Read(uint32_t* type, std::string* log, SysError* error);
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
