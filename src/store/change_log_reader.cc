// Reading the change log back, for the uninstalling side; kept apart from
// the appending, which is all that the library itself needs.
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "store/change_log.h"

namespace addline {
namespace {

constexpr const char* kFieldNames[] = {"file", "line", "section begin",
                                       "section end", "comment marker"};

uint32_t DecodeCount(std::string_view bytes) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) {
    n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  }
  return n;
}

std::string Bytes(size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

bool DecodeChangeLog(std::string_view log, std::vector<ChangeLogEntry>* entries,
                     ChangeLogDefect* defect) {
  entries->clear();
  size_t offset = 0;
  while (offset < log.size()) {
    const size_t recordStart = offset;
    std::string_view fields[5];
    for (size_t f = 0; f < 5; ++f) {
      const size_t left = log.size() - offset;
      const uint32_t count = left < 4 ? 0 : DecodeCount(log.substr(offset, 4));
      if (left < 4 || uint64_t{count} > left - 4) {
        defect->offset = offset;
        defect->message = "at offset " + std::to_string(offset) + ", record " +
                          std::to_string(entries->size() + 1) + " (" +
                          kFieldNames[f] + "): ";
        defect->message +=
            left < 4 ? "its 4-byte count is cut short after " + Bytes(left)
                     : "count " + std::to_string(count) +
                           " runs past the end of the value (" +
                           Bytes(left - 4) + " left)";
        return false;
      }
      fields[f] = log.substr(offset + 4, count);
      offset += 4 + size_t{count};
    }
    entries->push_back(
        {recordStart,
         offset - recordStart,
         {fields[0], fields[1], fields[2], fields[3], fields[4]}});
  }
  return true;
}

namespace {

bool ReadValueBytes(Env& env, const std::string& logKey,
                    const std::string& logValue, uint32_t* type,
                    std::string* log, SysError* error) {
  std::unique_ptr<RegistryKey> key;
  *error = env.OpenMachineKey(logKey, &key);
  if (*error != 0) return false;
  uint32_t size = 0;
  *error = key->QueryValue(logValue, type, &size);
  if (*error != 0) return false;
  std::string bytes(size, '\0');
  if (size > 0) {
    uint32_t got = size;
    *error = key->ReadValue(logValue, bytes.data(), &got);
    if (*error != 0) return false;
    bytes.resize(got);
  }
  log->swap(bytes);
  return true;
}

bool WriteValueBytes(Env& env, const std::string& logKey,
                     const std::string& logValue, std::string_view log,
                     SysError* error) {
  std::unique_ptr<RegistryKey> key;
  *error = env.OpenMachineKey(logKey, &key);
  if (*error != 0) return false;
  *error = key->SetBinaryValue(logValue, log.data(),
                               static_cast<uint32_t>(log.size()));
  key->Flush();
  return *error == 0;
}

}  // namespace

bool ReadChangeLog(Env& env, std::string_view logKey, std::string_view logValue,
                   uint32_t* type, std::string* log, SysError* error) {
  try {
    return ReadValueBytes(env, std::string(logKey), std::string(logValue), type,
                          log, error);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
}

bool WriteChangeLog(Env& env, std::string_view logKey,
                    std::string_view logValue, std::string_view log,
                    SysError* error) {
  if (log.size() > std::numeric_limits<uint32_t>::max()) {
    *error = env.ErrorCode(ErrorKind::kTooLarge);
    return false;
  }
  try {
    return WriteValueBytes(env, std::string(logKey), std::string(logValue), log,
                           error);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
}

}  // namespace addline
