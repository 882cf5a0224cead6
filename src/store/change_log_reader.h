// Decoding a change log for the uninstalling side: its records, and where
// and why it stops being decodable. Reads and writes nothing itself.
#ifndef ADDLINE_STORE_CHANGE_LOG_READER_H_
#define ADDLINE_STORE_CHANGE_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/change_log.h"

namespace addline {

// One record of a decoded change log and where it lies in the value.
struct ChangeLogEntry {
  size_t offset;           // of the record's first byte
  size_t size;             // of the whole record
  ChangeLogRecord record;  // views into the decoded bytes
};

// Where and why a change log stops being decodable.
struct ChangeLogDefect {
  size_t offset = 0;    // of the count that cannot be read or does not fit
  std::string message;  // what is wrong, in words, the offset included
};

// True when a value of registry type `type` can hold a change log, which is
// REG_BINARY; otherwise *defect tells what type the value has.
[[nodiscard]] bool IsChangeLogType(uint32_t type, ChangeLogDefect* defect);

// Splits `log` into its records, oldest first. False when the bytes end
// inside a record (a count cut short, or a count larger than the bytes left):
// `entries` then holds the complete records in front of it.
[[nodiscard]] bool DecodeChangeLog(std::string_view log,
                                   std::vector<ChangeLogEntry>* entries,
                                   ChangeLogDefect* defect);

}  // namespace addline

#endif  // ADDLINE_STORE_CHANGE_LOG_READER_H_
