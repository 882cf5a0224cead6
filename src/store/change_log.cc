#include "store/change_log.h"

#include <cstdint>
#include <limits>
#include <new>

namespace addline {
namespace {

void AppendCountedString(std::string_view s, std::string* out) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  const char count[4] = {
      static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
      static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  out->append(count, 4);
  out->append(s);
}

}  // namespace

bool EncodeChangeLogRecord(const ChangeLogRecord& record, std::string* log) {
  const std::string_view fields[] = {record.confFile, record.line,
                                     record.sectionBegin, record.sectionEnd,
                                     record.commentMarker};
  uint64_t total = log->size() + (record.utf8 ? 4 : 0);
  for (std::string_view field : fields) total += 4 + uint64_t{field.size()};
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  log->reserve(static_cast<size_t>(total));
  if (record.utf8) log->append(4, '\xFF');
  for (std::string_view field : fields) AppendCountedString(field, log);
  return true;
}

uint32_t DecodeCount(std::string_view bytes) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) {
    n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  }
  return n;
}

bool ReadChangeLogRecord(std::string_view log, size_t* offset,
                         std::string_view fields[5], size_t* field,
                         bool* utf8) {
  size_t at = *offset;
  // The mark can be no count of a field: no value has that many bytes.
  *utf8 =
      log.size() - at >= 4 && DecodeCount(log.substr(at, 4)) == kUtf8RecordMark;
  if (*utf8) at += 4;
  for (size_t f = 0; f < 5; ++f) {
    const size_t left = log.size() - at;
    const uint32_t count = left >= 4 ? DecodeCount(log.substr(at, 4)) : 0;
    if (left < 4 || uint64_t{count} > left - 4) {
      *offset = at;
      *field = f;
      return false;
    }
    fields[f] = log.substr(at + 4, count);
    at += 4 + size_t{count};
  }
  *offset = at;
  return true;
}

namespace {

bool IsWholeRecords(std::string_view log) {
  size_t offset = 0;
  std::string_view fields[5];
  size_t field = 0;
  bool utf8 = false;
  while (offset < log.size()) {
    if (!ReadChangeLogRecord(log, &offset, fields, &field, &utf8)) {
      return false;
    }
  }
  return true;
}

// The value's type and bytes, read through an open key.
bool ReadValueBytes(RegistryKey& key, const std::string& logValue,
                    uint32_t* type, std::string* log, SysError* error) {
  uint32_t size = 0;
  *error = key.QueryValue(logValue, type, &size);
  if (*error != 0) return false;
  std::string bytes(size, '\0');
  if (size > 0) {
    uint32_t got = size;
    *error = key.ReadValue(logValue, bytes.data(), &got);
    if (*error != 0) return false;
    // The buffer holds exactly what was read: a value that shrank since the
    // size query leaves no filler behind.
    bytes.resize(got);
  }
  log->swap(bytes);
  return true;
}

}  // namespace

HeldChangeLog::~HeldChangeLog() {
  if (key_ != nullptr) key_->Flush();
}

bool HeldChangeLog::Hold(Env& env, std::string_view logKey,
                         std::string_view logValue, SysError* error) {
  env_ = &env;
  try {
    value_ = logValue;
    *error = env.OpenMachineKey(std::string(logKey), &key_);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
  }
  if (*error == 0) *error = key_->LockValue(value_);
  return *error == 0;
}

bool HeldChangeLog::Read(uint32_t* type, std::string* log, SysError* error) {
  try {
    return ReadValueBytes(*key_, value_, type, log, error);
  } catch (const std::bad_alloc&) {
    *error = env_->ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
}

bool HeldChangeLog::CheckWritableOnlyByOwner(std::string* why,
                                             SysError* error) {
  try {
    *error = key_->CheckWritableOnlyByOwner(value_, why);
  } catch (const std::bad_alloc&) {
    *error = env_->ErrorCode(ErrorKind::kOutOfMemory);
  }
  return *error == 0;
}

bool HeldChangeLog::Prepare(std::string_view log, SysError* error) {
  prepared_ = false;
  if (log.size() > std::numeric_limits<uint32_t>::max()) {
    *error = env_->ErrorCode(ErrorKind::kTooLarge);
    return false;
  }
  *error = key_->PrepareBinaryValue(value_, log.data(),
                                    static_cast<uint32_t>(log.size()));
  prepared_ = *error == 0;
  return prepared_;
}

bool HeldChangeLog::Commit(SysError* error) {
  *error = key_->CommitValue(value_);
  if (*error == 0) prepared_ = false;
  return *error == 0;
}

bool HeldChangeLog::Write(std::string_view log, SysError* error) {
  return Prepare(log, error) && Commit(error);
}

namespace {

// The change log with `record` at its end, in *log, from the value that
// `read` reads: false, with *error telling why, for a value that takes no
// record.
template <typename Read>
bool AppendedLog(Env& env, const ChangeLogRecord& record, Read read,
                 std::string* log, SysError* error) {
  uint32_t type = 0;
  if (!read(&type, log, error)) {
    if (*error != env.ErrorCode(ErrorKind::kValueNotFound)) return false;
    *error = 0;
    type = kRegBinary;
  }
  // A value of another type is not a change log but another program's data
  // (an install directory, a version number), which stays as it is. A
  // change log that does not decode is kept as it is for whoever repairs it:
  // a record behind its broken end could never be read back.
  if (type != kRegBinary) {
    *error = env.ErrorCode(ErrorKind::kWrongType);
    return false;
  }
  if (!IsWholeRecords(*log)) {
    *error = env.ErrorCode(ErrorKind::kBadData);
    return false;
  }
  bool encoded = false;
  try {
    encoded = EncodeChangeLogRecord(record, log);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
  if (!encoded) {
    *error = env.ErrorCode(ErrorKind::kTooLarge);
    return false;
  }
  return true;
}

}  // namespace

bool PrepareChangeLogAppend(Env& env, const ChangeLogRecord& record,
                            std::string_view logKey, std::string_view logValue,
                            HeldChangeLog* held, SysError* error) {
  // Appends to one value follow one another: without the lock, an append
  // that read the value before another one wrote it would drop that one's
  // record.
  if (!held->Hold(env, logKey, logValue, error)) return false;
  std::string log;
  const auto read = [&](uint32_t* type, std::string* bytes, SysError* e) {
    return held->Read(type, bytes, e);
  };
  return AppendedLog(env, record, read, &log, error) &&
         held->Prepare(log, error);
}

bool AppendChangeLog(Env& env, const ChangeLogRecord& record,
                     std::string_view logKey, std::string_view logValue,
                     SysError* error) {
  HeldChangeLog held;
  return PrepareChangeLogAppend(env, record, logKey, logValue, &held, error) &&
         held.Commit(error);
}

bool CanAppendChangeLog(Env& env, const ChangeLogRecord& record,
                        std::string_view logKey, std::string_view logValue,
                        SysError* error) {
  try {
    std::unique_ptr<RegistryKey> key;
    *error = env.OpenMachineKey(std::string(logKey), &key);
    if (*error != 0) return false;
    const std::string value(logValue);
    const auto read = [&](uint32_t* type, std::string* bytes, SysError* e) {
      return ReadValueBytes(*key, value, type, bytes, e);
    };
    std::string log;
    return AppendedLog(env, record, read, &log, error);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
}

bool ReadChangeLog(Env& env, std::string_view logKey, std::string_view logValue,
                   uint32_t* type, std::string* log, SysError* error) {
  try {
    std::unique_ptr<RegistryKey> key;
    *error = env.OpenMachineKey(std::string(logKey), &key);
    if (*error != 0) return false;
    return ReadValueBytes(*key, std::string(logValue), type, log, error);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
}

}  // namespace addline
