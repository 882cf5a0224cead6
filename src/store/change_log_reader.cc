/*
 * Turns a change log's bytes into entries that each know their place in the value, or into a
 * message for a person about where decoding stopped. The type test and the decoding don't call
 * each other, so a caller has to run both.
 */
#include "store/change_log_reader.h"

#include <cstdint>
#include <string>
#include <utility>

namespace addline {
namespace {

// Indexed by the field number that ReadChangeLogRecord sets on failure, so the order must follow
// its numbering.
constexpr const char* kFieldNames[] = {
    "file",           "line",        "section begin", "section end",
    "comment marker", "record size", "tagged field"};

std::string Bytes(size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

bool IsChangeLogType(uint32_t type, ChangeLogDefect* defect) {
  if (type == kRegBinary) return true;
  defect->offset = 0;
  defect->message =
      "the value has type " + std::to_string(type) + ", not REG_BINARY";
  return false;
}

bool DecodeChangeLog(std::string_view log, std::vector<ChangeLogEntry>* entries,
                     ChangeLogDefect* defect) {
  // An empty log is valid: it gives true and no entries.
  entries->clear();
  size_t offset = 0;
  while (offset < log.size()) {
    const size_t recordStart = offset;
    ChangeLogRecord record;
    size_t field = 0;
    size_t end = 0;
    if (!ReadChangeLogRecord(log, &offset, &record, &field, &end)) {
      defect->offset = offset;
      defect->message = "at offset " + std::to_string(offset) + ", record " +
                        std::to_string(entries->size() + 1) + " (" +
                        kFieldNames[field] + "): ";
      const size_t left = end - offset;
      // A tagged record that ends exactly where the value does is reported as "the value".
      const char* const within = end == log.size() ? "the value" : "the record";
      if (end == offset) {
        defect->message += "size " +
                           std::to_string(DecodeCount(log.substr(offset, 4))) +
                           " is too small for a tagged record";
      } else if (left < 4) {
        defect->message += "its 4-byte count is cut short after " +
                           Bytes(left) +
                           (end == log.size() ? "" : " of the record");
      } else {
        // The count's own four bytes are not part of what is left: with 10 bytes from `offset`, a
        // count of 9 is reported with 6 left.
        defect->message += "count " +
                           std::to_string(DecodeCount(log.substr(offset, 4))) +
                           " runs past the end of " + within + " (" +
                           Bytes(left - 4) + " left)";
      }
      return false;
    }
    // `offset` is already past the record here, so the difference includes any mark and header.
    entries->push_back({recordStart, offset - recordStart, std::move(record)});
  }
  return true;
}

}  // namespace addline
