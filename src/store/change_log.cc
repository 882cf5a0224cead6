#include "store/change_log.h"

#include <cstdint>
#include <limits>
#include <new>

namespace addline {
namespace {

void AppendCountedString(std::string_view s, std::string* out) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  const char count[4] = {static_cast<char>(n & 0xFF),
                         static_cast<char>((n >> 8) & 0xFF),
                         static_cast<char>((n >> 16) & 0xFF),
                         static_cast<char>((n >> 24) & 0xFF)};
  out->append(count, 4);
  out->append(s);
}

}  // namespace

bool EncodeChangeLogRecord(const ChangeLogRecord& record, std::string* log) {
  const std::string_view fields[] = {record.confFile, record.line,
                                     record.sectionBegin, record.sectionEnd,
                                     record.commentMarker};
  uint64_t total = log->size();
  for (std::string_view field : fields) total += 4 + uint64_t{field.size()};
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  log->reserve(static_cast<size_t>(total));
  for (std::string_view field : fields) AppendCountedString(field, log);
  return true;
}

namespace {

// The steps of one append; allocation failures surface as exceptions, which
// AppendChangeLog turns into a failed result.
bool AppendRecord(Env& env, const ChangeLogRecord& record,
                  const std::string& logKey, const std::string& logValue,
                  SysError* error) {
  std::unique_ptr<RegistryKey> key;
  *error = env.OpenMachineKey(logKey, &key);
  if (*error != 0) return false;
  uint32_t type = 0;
  uint32_t existing = 0;
  *error = key->QueryValue(logValue, &type, &existing);
  if (*error == env.ErrorCode(ErrorKind::kValueNotFound)) {
    *error = 0;
    existing = 0;
  }
  if (*error != 0) return false;
  // A value of another type is not a change log; it is overwritten.
  if (type != kRegBinary) existing = 0;
  // The key must be flushed on every path once the size is known, and an
  // allocation failure must not skip that.
  struct FlushOnExit {
    RegistryKey& key;
    ~FlushOnExit() { key.Flush(); }
  } flushOnExit{*key};
  std::string log(existing, '\0');
  if (existing > 0) {
    uint32_t got = existing;
    *error = key->ReadValue(logValue, log.data(), &got);
    if (*error != 0) return false;
    // The buffer holds exactly what was read: a value that shrank since the
    // size query leaves no filler behind.
    log.resize(got);
  }
  if (!EncodeChangeLogRecord(record, &log)) {
    *error = env.ErrorCode(ErrorKind::kTooLarge);
    return false;
  }
  *error = key->SetBinaryValue(logValue, log.data(),
                               static_cast<uint32_t>(log.size()));
  return *error == 0;
}

}  // namespace

bool AppendChangeLog(Env& env, const ChangeLogRecord& record,
                     std::string_view logKey, std::string_view logValue,
                     SysError* error) {
  try {
    return AppendRecord(env, record, std::string(logKey), std::string(logValue),
                        error);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
}

}  // namespace addline
