#include "store/conf_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

namespace addline {
namespace {

constexpr uint64_t kMaxTextSize = std::numeric_limits<int32_t>::max();

// The longest file name, in bytes, that every supported file system takes.
constexpr size_t kMaxNameBytes = 255;
constexpr std::string_view kTempSuffix = ".temp";

// Keeps the first error of a sequence of steps.
SysError First(SysError earlier, SysError later) {
  return earlier != 0 ? earlier : later;
}

// Loads the file at `path` into the buffer that allocate(size) returns; the
// buffer is kept only when the whole file arrived.
template <typename Allocate>
bool LoadFile(Env& env, const std::string& path, Allocate allocate,
              SysError* error, std::unique_ptr<FileClaim>* keep) {
  std::unique_ptr<FileClaim> claim;
  *error = env.ClaimFile(path, &claim);
  if (*error != 0) return false;
  std::unique_ptr<File> file;
  *error = claim->OpenForReading(&file);
  if (*error != 0) return false;
  uint64_t size = 0;
  *error = file->Size(&size);
  if (*error == 0 && size > kMaxTextSize) {
    *error = env.ErrorCode(ErrorKind::kTooLarge);
  }
  char* buffer = nullptr;
  if (*error == 0) {
    try {
      buffer = allocate(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
  }
  if (*error == 0) {
    size_t got = 0;
    *error = file->ReadFromStart(buffer, static_cast<size_t>(size), &got);
    // A file that shrank under us would leave part of the buffer unread;
    // writing that back would lose data, so a short read is a failure.
    if (*error == 0 && got != size) *error = env.ErrorCode(ErrorKind::kIo);
  }
  *error = First(*error, file->Close());
  if (*error != 0) return false;
  if (keep != nullptr) *keep = std::move(claim);
  return true;
}

// FNV-1a: a fixed, well-spread 64-bit digest of a name.
uint64_t DigestOf(std::string_view bytes) {
  uint64_t hash = 14695981039346656037u;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

}  // namespace

std::string TempPathFor(const std::string& path, size_t longestPath) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(nameStart);
  if (name.size() + kTempSuffix.size() <= kMaxNameBytes &&
      path.size() + kTempSuffix.size() <= longestPath) {
    return path + std::string(kTempSuffix);
  }
  // The name's first bytes up to the first one outside printable ASCII (so
  // that no double-byte character is cut), at most 64 of them, tell a person
  // what the file belongs to; the digest of the whole name keeps it apart
  // from the names of other long files that start the same way. Where the
  // path limit leaves less room, fewer of the name's bytes are kept, and
  // then fewer digest digits, down to four.
  const size_t room =
      std::min(kMaxNameBytes,
               longestPath > nameStart ? longestPath - nameStart : size_t{0});
  constexpr size_t kMark = 1 + kTempSuffix.size();  // "~" and the suffix
  const size_t digits =
      std::clamp<size_t>(room > kMark ? room - kMark : 0, 4, 16);
  const size_t most =
      std::min<size_t>(64, room > kMark + digits ? room - kMark - digits : 0);
  size_t keep = 0;
  while (keep < name.size() && keep < most &&
         static_cast<unsigned char>(name[keep]) >= 0x20 &&
         static_cast<unsigned char>(name[keep]) < 0x7F) {
    ++keep;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest(digits, '0');
  uint64_t hash = DigestOf(name);
  for (size_t i = digits; i-- > 0; hash >>= 4) digest[i] = kHex[hash & 0xF];
  return path.substr(0, nameStart) + std::string(name.substr(0, keep)) + "~" +
         digest + std::string(kTempSuffix);
}

bool ReadConfFile(Env& env, FileText* text, const std::string& path,
                  SysError* error, std::unique_ptr<FileClaim>* claim) {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  auto allocate = [&](size_t n) {
    // At least one byte, so that an empty file has a buffer too.
    data = std::make_unique_for_overwrite<char[]>(n > 0 ? n : 1);
    size = n;
    return data.get();
  };
  if (!LoadFile(env, path, allocate, error, claim)) return false;
  text->data_ = std::move(data);
  text->size_ = size;
  return true;
}

bool ReadConfFile(Env& env, std::string* text, const std::string& path,
                  SysError* error) {
  std::string content;
  auto allocate = [&](size_t n) {
    content.resize(n);
    return content.data();
  };
  if (!LoadFile(env, path, allocate, error, nullptr)) return false;
  text->swap(content);
  return true;
}

namespace {

// Makes `target` hold the concatenation of `pieces` through its temporary
// file, which takes the metadata of `model`; see ReplaceConfFile.
bool WriteInPlaceOf(Env& env, std::initializer_list<std::string_view> pieces,
                    const std::string& target, const std::string& model,
                    SysError* error) {
  std::string temp;
  try {
    temp = TempPathFor(target, env.LongestPathBeside(target));
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
  uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total > kMaxTextSize) {
    *error = env.ErrorCode(ErrorKind::kTooLarge);
    return false;
  }
  std::unique_ptr<File> file;
  *error = env.CreateReplacement(temp, model, &file);
  if (*error != 0) return false;
  for (std::string_view piece : pieces) {
    if (*error == 0) *error = file->Write(piece.data(), piece.size());
  }
  if (*error == 0) *error = file->Sync();
  uint64_t written = 0;
  if (*error == 0) *error = file->Size(&written);
  // The length check catches a write that reported success for less than
  // it was given.
  if (*error == 0 && written != total) *error = env.ErrorCode(ErrorKind::kIo);
  *error = First(*error, file->Close());
  if (*error == 0) *error = env.ReplaceFile(temp, target);
  if (*error != 0) {
    env.Delete(temp);
    return false;
  }
  return true;
}

}  // namespace

bool ReplaceConfFile(Env& env, std::initializer_list<std::string_view> pieces,
                     const std::string& path, SysError* error) {
  return WriteInPlaceOf(env, pieces, path, path, error);
}

bool BackUpConfFile(Env& env, std::string_view oldText, const std::string& path,
                    const std::string& backupPath, SysError* error) {
  std::string temp;
  try {
    temp = TempPathFor(backupPath, env.LongestPathBeside(backupPath));
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
  // A second name of the old file copies nothing, and the file keeps its
  // owner and permissions under it; it reaches the backup's name in one
  // step, so that an earlier backup is never half overwritten.
  if (env.LinkFile(path, temp) == 0) {
    *error = env.ReplaceFile(temp, backupPath);
    // A backup that is a name of the same file already (one made before a
    // replacement that failed) leaves a POSIX rename nothing to do, and the
    // temporary name would stay.
    env.Delete(temp);
    return *error == 0;
  }
  // Where links fail, the old text is written as a copy with the old
  // file's metadata.
  return WriteInPlaceOf(env, {oldText}, backupPath, path, error);
}

}  // namespace addline
