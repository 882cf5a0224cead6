// The registry change log: a REG_BINARY value holding one record per
// insertion, oldest first, each record five counted strings (a 32-bit
// little-endian byte count followed by the bytes): the file's path, the line,
// the section begin and end markers and the comment marker.
#ifndef ADDLINE_STORE_CHANGE_LOG_H_
#define ADDLINE_STORE_CHANGE_LOG_H_

#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline {

struct ChangeLogRecord {
  std::string_view confFile;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view commentMarker;
};

// Appends the encoding of `record` to `log`; false (with `log` unchanged)
// when the result would not fit in a 32-bit size.
bool EncodeChangeLogRecord(const ChangeLogRecord& record, std::string* log);

// Appends one record to the value `logValue` under the existing key `logKey`
// below HKEY_LOCAL_MACHINE. A missing value is created; a value of another
// type is replaced by one holding just the new record. On failure *error
// tells why and the value is as before.
bool AppendChangeLog(Env& env, const ChangeLogRecord& record,
                     std::string_view logKey, std::string_view logValue,
                     SysError* error);

}  // namespace addline

#endif  // ADDLINE_STORE_CHANGE_LOG_H_
