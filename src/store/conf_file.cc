#include "store/conf_file.h"

#include <cstdint>
#include <limits>
#include <new>

namespace addline {
namespace {

constexpr uint64_t kMaxTextSize = std::numeric_limits<int32_t>::max();

// Keeps the first error of a sequence of steps.
SysError First(SysError earlier, SysError later) {
  return earlier != 0 ? earlier : later;
}

// Loads the file at `path` into the buffer that allocate(size) returns; the
// buffer is kept only when the whole file arrived.
template <typename Allocate>
bool LoadFile(Env& env, const std::string& path, Allocate allocate,
              SysError* error) {
  std::unique_ptr<File> file;
  *error = env.OpenForReading(path, &file);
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
  return *error == 0;
}

}  // namespace

std::string TempPathFor(const std::string& path) { return path + ".temp"; }

bool ReadConfFile(Env& env, FileText* text, const std::string& path,
                  SysError* error) {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  auto allocate = [&](size_t n) {
    // At least one byte, so that an empty file has a buffer too.
    data = std::make_unique_for_overwrite<char[]>(n > 0 ? n : 1);
    size = n;
    return data.get();
  };
  if (!LoadFile(env, path, allocate, error)) return false;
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
  if (!LoadFile(env, path, allocate, error)) return false;
  text->swap(content);
  return true;
}

bool ReplaceConfFile(Env& env, std::initializer_list<std::string_view> pieces,
                     const std::string& path, SysError* error) {
  std::string temp;
  try {
    temp = TempPathFor(path);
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
  *error = env.CreateForWriting(temp, path, &file);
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
  if (*error == 0) *error = env.ReplaceFile(temp, path);
  if (*error != 0) {
    env.Delete(temp);
    return false;
  }
  return true;
}

}  // namespace addline
