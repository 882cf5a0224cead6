#include "store/change_log.h"

#include <cstdint>
#include <limits>
#include <new>

namespace addline {
namespace {

void AppendCount(uint32_t n, std::string* out) {
  const char count[4] = {
      static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
      static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  out->append(count, 4);
}

void AppendCountedString(std::string_view s, std::string* out) {
  AppendCount(static_cast<uint32_t>(s.size()), out);
  out->append(s);
}

// The tags of a tagged record's fields behind its five strings.
enum RecordTag : uint32_t {
  kTagCommentMarker = 1,
  kTagOldLine = 2,
  kTagAnchor = 3,
};

// The header of a tagged record behind its mark and size: kind, flags and
// the two code pages.
constexpr size_t kTaggedHeaderSize = 16;

}  // namespace

bool EncodeChangeLogRecord(const ChangeLogRecord& record, std::string* log) {
  const std::string_view fields[] = {record.confFile, record.line,
                                     record.sectionBegin, record.sectionEnd,
                                     record.commentMarker};
  uint64_t body = record.tagged ? kTaggedHeaderSize : 0;
  for (std::string_view field : fields) body += 4 + uint64_t{field.size()};
  const bool withOldLine =
      record.tagged && record.kind == RecordKind::kReplaced;
  const bool withAnchor = record.tagged && !record.anchor.empty();
  if (record.tagged) {
    for (std::string_view marker : record.moreCommentMarkers) {
      body += 8 + uint64_t{marker.size()};
    }
    if (withOldLine) body += 8 + uint64_t{record.oldLine.size()};
    if (withAnchor) body += 8 + uint64_t{record.anchor.size()};
  }
  const uint64_t mark = record.tagged ? 8 : record.utf8 ? 4 : 0;
  const uint64_t total = log->size() + mark + body;
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  log->reserve(static_cast<size_t>(total));
  if (record.tagged) {
    AppendCount(kTaggedRecordMark, log);
    AppendCount(static_cast<uint32_t>(body), log);
    AppendCount(static_cast<uint32_t>(record.kind), log);
    AppendCount(record.flags, log);
    AppendCount(record.stringsCodePage, log);
    AppendCount(record.unmarkedCodePage, log);
  } else if (record.utf8) {
    AppendCount(kUtf8RecordMark, log);
  }
  for (std::string_view field : fields) AppendCountedString(field, log);
  if (record.tagged) {
    for (std::string_view marker : record.moreCommentMarkers) {
      AppendCount(kTagCommentMarker, log);
      AppendCountedString(marker, log);
    }
    if (withOldLine) {
      AppendCount(kTagOldLine, log);
      AppendCountedString(record.oldLine, log);
    }
    if (withAnchor) {
      AppendCount(kTagAnchor, log);
      AppendCountedString(record.anchor, log);
    }
  }
  return true;
}

uint32_t DecodeCount(std::string_view bytes) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) {
    n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  }
  return n;
}

namespace {

// Reads the count at *at of `bytes`, which ends at `end`, and the `counted`
// bytes behind it when `counted`; false when they do not fit in front of
// `end`.
bool ReadCounted(std::string_view bytes, size_t end, size_t* at, bool counted,
                 uint32_t* count, std::string_view* value) {
  if (end - *at < 4) return false;
  *count = DecodeCount(bytes.substr(*at, 4));
  if (!counted) {
    *at += 4;
    return true;
  }
  if (uint64_t{*count} > end - *at - 4) return false;
  *value = bytes.substr(*at + 4, *count);
  *at += 4 + size_t{*count};
  return true;
}

// Reads the five strings of a record from *at up to `end`.
bool ReadFiveStrings(std::string_view log, size_t end, size_t* at,
                     ChangeLogRecord* record, size_t* field) {
  std::string_view* const fields[] = {
      &record->confFile, &record->line, &record->sectionBegin,
      &record->sectionEnd, &record->commentMarker};
  uint32_t count = 0;
  for (size_t f = 0; f < 5; ++f) {
    if (!ReadCounted(log, end, at, true, &count, fields[f])) {
      *field = f;
      return false;
    }
  }
  return true;
}

// Reads a tagged record whose mark is at *at.
bool ReadTaggedRecord(std::string_view log, size_t* at, ChangeLogRecord* record,
                      size_t* field, size_t* limit) {
  *field = 5;
  *limit = log.size();
  uint32_t size = 0;
  size_t cursor = *at + 4;
  std::string_view body;
  if (!ReadCounted(log, log.size(), &cursor, true, &size, &body) ||
      size < kTaggedHeaderSize + 5 * 4) {
    *at += 4;
    if (cursor != *at) *limit = *at;
    return false;
  }
  const size_t bodyStart = *at + 8;
  const size_t end = bodyStart + size;
  *limit = end;
  record->tagged = true;
  const uint32_t kind = DecodeCount(log.substr(bodyStart, 4));
  record->flags = DecodeCount(log.substr(bodyStart + 4, 4));
  record->stringsCodePage = DecodeCount(log.substr(bodyStart + 8, 4));
  record->unmarkedCodePage = DecodeCount(log.substr(bodyStart + 12, 4));
  record->known = kind <= static_cast<uint32_t>(RecordKind::kRemoved) &&
                  (record->flags & ~kKnownRecordFlags) == 0;
  record->kind =
      record->known ? static_cast<RecordKind>(kind) : RecordKind::kInserted;
  record->utf8 = record->stringsCodePage == 65001;
  *at = bodyStart + kTaggedHeaderSize;
  if (!ReadFiveStrings(log, end, at, record, field)) return false;
  while (*at < end) {
    uint32_t tag = 0;
    uint32_t count = 0;
    std::string_view value;
    const size_t tagAt = *at;
    if (!ReadCounted(log, end, at, false, &tag, &value) ||
        !ReadCounted(log, end, at, true, &count, &value)) {
      *at = tagAt;
      *field = 6;
      return false;
    }
    switch (tag) {
      case kTagCommentMarker:
        record->moreCommentMarkers.push_back(value);
        break;
      case kTagOldLine:
        record->oldLine = value;
        break;
      case kTagAnchor:
        record->anchor = value;
        break;
      default:
        record->known = false;
    }
  }
  return true;
}

}  // namespace

bool ReadChangeLogRecord(std::string_view log, size_t* offset,
                         ChangeLogRecord* record, size_t* field, size_t* end) {
  *record = ChangeLogRecord();
  size_t at = *offset;
  *end = log.size();
  // Neither mark can be a count of a field: no value has that many bytes.
  const uint32_t mark =
      log.size() - at >= 4 ? DecodeCount(log.substr(at, 4)) : 0;
  bool whole;
  if (mark == kTaggedRecordMark) {
    whole = ReadTaggedRecord(log, &at, record, field, end);
  } else {
    record->utf8 = mark == kUtf8RecordMark;
    if (record->utf8) at += 4;
    whole = ReadFiveStrings(log, log.size(), &at, record, field);
  }
  *offset = at;
  return whole;
}

bool IsWholeChangeLog(std::string_view log) {
  size_t offset = 0;
  ChangeLogRecord record;
  size_t field = 0;
  size_t end = 0;
  while (offset < log.size()) {
    if (!ReadChangeLogRecord(log, &offset, &record, &field, &end)) {
      return false;
    }
  }
  return true;
}

namespace {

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
                         std::string_view logValue, SysError* error,
                         std::string* writableByOthers) {
  env_ = &env;
  try {
    value_ = logValue;
    *error = env.OpenMachineKey(std::string(logKey), &key_);
    // Checked before the lock, whose file the lock would make in the key.
    std::string why;
    if (*error == 0) *error = key_->CheckWritableOnlyByOwner(value_, &why);
    if (*error != 0 && writableByOthers != nullptr) writableByOthers->swap(why);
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
  bool whole = false;
  bool encoded = false;
  try {
    whole = IsWholeChangeLog(*log);
    encoded = whole && EncodeChangeLogRecord(record, log);
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
  if (!whole) {
    *error = env.ErrorCode(ErrorKind::kBadData);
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
    std::string why;
    *error = key->CheckWritableOnlyByOwner(value, &why);
    if (*error != 0) return false;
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
