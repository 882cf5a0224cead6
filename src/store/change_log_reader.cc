#include "store/change_log_reader.h"

#include <cstdint>
#include <string>

namespace addline {
namespace {

constexpr const char* kFieldNames[] = {"file", "line", "section begin",
                                       "section end", "comment marker"};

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
  entries->clear();
  size_t offset = 0;
  while (offset < log.size()) {
    const size_t recordStart = offset;
    std::string_view fields[5];
    size_t field = 0;
    bool utf8 = false;
    if (!ReadChangeLogRecord(log, &offset, fields, &field, &utf8)) {
      const size_t left = log.size() - offset;
      defect->offset = offset;
      defect->message = "at offset " + std::to_string(offset) + ", record " +
                        std::to_string(entries->size() + 1) + " (" +
                        kFieldNames[field] + "): ";
      defect->message +=
          left < 4
              ? "its 4-byte count is cut short after " + Bytes(left)
              : "count " + std::to_string(DecodeCount(log.substr(offset, 4))) +
                    " runs past the end of the value (" + Bytes(left - 4) +
                    " left)";
      return false;
    }
    entries->push_back(
        {recordStart,
         offset - recordStart,
         {fields[0], fields[1], fields[2], fields[3], fields[4], utf8}});
  }
  return true;
}

}  // namespace addline
