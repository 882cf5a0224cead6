#include "store/conf_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <string_view>

#include "base/bytes.h"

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

// Loads the file that claimFile(&claim) claims into the buffer that
// allocate(size) returns; the buffer is kept only when the whole file
// arrived.
template <typename Claim, typename Allocate>
bool LoadFile(Env& env, Claim claimFile, Allocate allocate, SysError* error,
              std::unique_ptr<FileClaim>* keep) {
  std::unique_ptr<FileClaim> claim;
  *error = claimFile(&claim);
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
    // A read that ends before the size measured at the claim means that a
    // program that takes no claim cut the file short during the load;
    // writing the part that arrived back would lose data.
    if (*error == 0 && got != size) {
      *error = env.ErrorCode(ErrorKind::kChanged);
    }
  }
  *error = First(*error, file->Close());
  if (*error != 0) return false;
  if (keep != nullptr) *keep = std::move(claim);
  return true;
}

// Where the file name starts in `path`: behind the last separator of the
// platform's (on POSIX a backslash is a byte of the name).
size_t NameStart(std::string_view path) {
  const size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string TempPathFor(const std::string& path, size_t longestPath,
                        uint64_t salt) {
  const size_t nameStart = NameStart(path);
  const std::string_view name = std::string_view(path).substr(nameStart);
  if (salt == 0 && name.size() + kTempSuffix.size() <= kMaxNameBytes &&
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
  // FNV-1a: a fixed, well-spread 64-bit digest of the name.
  std::string digest(digits, '0');
  uint64_t hash = Fnv1a64(name) ^ salt;
  for (size_t i = digits; i-- > 0; hash >>= 4) digest[i] = HexDigit(hash & 0xF);
  return path.substr(0, nameStart) + std::string(name.substr(0, keep)) + "~" +
         digest + std::string(kTempSuffix);
}

// Loads the file that claimFile(&claim) claims into `text` (a friend of
// FileText's).
template <typename Claim>
bool LoadText(Env& env, FileText* text, Claim claimFile, SysError* error,
              std::unique_ptr<FileClaim>* claim) {
  std::unique_ptr<TextMemory> memory;
  size_t size = 0;
  auto allocate = [&](size_t n) {
    memory = env.NewTextMemory(n);
    size = n;
    return memory->data();
  };
  if (!LoadFile(env, claimFile, allocate, error, claim)) return false;
  text->memory_ = std::move(memory);
  text->size_ = size;
  return true;
}

bool ReadConfFile(Env& env, FileText* text, const std::string& path,
                  SysError* error, std::unique_ptr<FileClaim>* claim) {
  return LoadText(
      env, text,
      [&](std::unique_ptr<FileClaim>* made) {
        return env.ClaimFile(path, made);
      },
      error, claim);
}

bool ReadConfFile(Env& env, FileText* text, const FileLocation& location,
                  SysError* error, std::unique_ptr<FileClaim>* claim) {
  return LoadText(
      env, text,
      [&](std::unique_ptr<FileClaim>* made) {
        return env.ClaimFileAt(location, made);
      },
      error, claim);
}

namespace {

// Loads the file that claimFile(&claim) claims into *text.
template <typename Claim>
bool LoadString(Env& env, std::string* text, Claim claimFile, SysError* error) {
  std::string content;
  auto allocate = [&](size_t n) {
    content.resize(n);
    return content.data();
  };
  if (!LoadFile(env, claimFile, allocate, error, nullptr)) return false;
  text->swap(content);
  return true;
}

}  // namespace

bool ReadConfFile(Env& env, std::string* text, const std::string& path,
                  SysError* error) {
  return LoadString(
      env, text,
      [&](std::unique_ptr<FileClaim>* made) {
        return env.ClaimFile(path, made);
      },
      error);
}

bool ReadConfFile(Env& env, std::string* text, const FileLocation& location,
                  SysError* error) {
  return LoadString(
      env, text,
      [&](std::unique_ptr<FileClaim>* made) {
        return env.ClaimFileAt(location, made);
      },
      error);
}

namespace {

// How many names a temporary file tries before the call gives up: the first
// choice and then names that nobody can guess ahead of the call.
constexpr int kTempNameAttempts = 16;

// splitmix64: spreads a counter over all 64 bits.
uint64_t Spread(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A salt for TempPathFor's second and later names, never 0: the system's
// randomness where there is some, mixed with the clock and a counter, so
// that even a random source that repeats itself gives names that differ.
uint64_t FreshSalt() {
  static std::atomic<uint64_t> counter{0};
  uint64_t seed =
      static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (counter.fetch_add(1, std::memory_order_relaxed) << 48);
  try {
    std::random_device device;
    seed ^= (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No randomness: the clock and the counter still tell calls apart.
  }
  const uint64_t salt = Spread(seed);
  return salt != 0 ? salt : 1;
}

// The name, without its directory, of the `attempt`th temporary file for
// `target` (0: TempPathFor's first choice).
std::string TempNameFor(Env& env, const std::string& target, int attempt) {
  const std::string temp = TempPathFor(target, env.LongestPathBeside(target),
                                       attempt == 0 ? 0 : FreshSalt());
  return temp.substr(NameStart(temp));
}

// Runs `make(name)` on TempNameFor's names in turn while the name is taken;
// *name is the one that `make` succeeded with.
template <typename Make>
SysError OnFreeName(Env& env, const std::string& target, std::string* name,
                    Make make) {
  const SysError exists = env.ErrorCode(ErrorKind::kExists);
  SysError error = exists;
  for (int attempt = 0; attempt < kTempNameAttempts && error == exists;
       ++attempt) {
    try {
      *name = TempNameFor(env, target, attempt);
    } catch (const std::bad_alloc&) {
      return env.ErrorCode(ErrorKind::kOutOfMemory);
    }
    error = make(*name);
  }
  return error;
}

// Whether the file `name` that `claim` made holds exactly the concatenation
// of `pieces`, `total` bytes: read back through the claim, so that nothing
// that another program put at the name since is followed (that is no longer
// the file that was made, and holds none of it).
bool Holds(Env& env, FileClaim& claim, const std::string& name,
           std::initializer_list<std::string_view> pieces, uint64_t total,
           SysError* error) {
  std::unique_ptr<File> file;
  *error = claim.OpenMadeForReading(name, &file);
  if (*error == env.ErrorCode(ErrorKind::kChanged)) {
    *error = 0;
    return false;
  }
  uint64_t size = 0;
  if (*error == 0) *error = file->Size(&size);
  if (*error != 0 || size != total) return false;
  std::string content(static_cast<size_t>(total), '\0');
  size_t got = 0;
  *error = file->ReadFromStart(content.data(), content.size(), &got);
  *error = First(*error, file->Close());
  if (*error != 0 || got != content.size()) return false;
  std::string_view rest = content;
  for (std::string_view piece : pieces) {
    if (rest.substr(0, piece.size()) != piece) return false;
    rest.remove_prefix(piece.size());
  }
  return rest.empty();
}

// What WriteBeside does with the new file once it is written.
enum class Placing { kReplaceClaimed, kMoveBeside, kCheckOnly };

// Writes the concatenation of `pieces` to a new file beside the claimed
// one, named after `target`, and puts it at `target`: in the claimed file's
// place when `target` is its path, beside it otherwise; see
// ReplaceConfFile. With `check` the new file is checked first; kCheckOnly
// removes it after the check.
bool WriteBeside(Env& env, FileClaim& claim,
                 std::initializer_list<std::string_view> pieces,
                 const std::string& target, Placing placing, SysError* error,
                 const NewContentCheck& check = {},
                 ContentVerdict* verdict = nullptr,
                 InPlaceRewrite* inPlace = nullptr) {
  uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total > kMaxTextSize) {
    *error = env.ErrorCode(ErrorKind::kTooLarge);
    return false;
  }
  std::string temp;
  std::unique_ptr<File> file;
  *error = OnFreeName(env, target, &temp, [&](const std::string& name) {
    return claim.CreateBeside(name, &file);
  });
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
  ContentVerdict checked = ContentVerdict::kAccepted;
  if (*error == 0 && check) {
    // The new content, as the check's program sees it: complete, closed,
    // in the file's directory; and afterwards still what was written.
    try {
      std::string tempPath;
      int passed = -1;
      *error = claim.PathForProgram(
          temp, target.substr(0, NameStart(target)) + temp, &tempPath, &passed);
      if (*error != 0) {
        // Nothing was checked.
      } else if (!check(tempPath, passed)) {
        checked = ContentVerdict::kRefused;
      } else if (!Holds(env, claim, temp, pieces, total, error) &&
                 *error == 0) {
        checked = ContentVerdict::kChangedByCheck;
      }
    } catch (const std::bad_alloc&) {
      *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
    if (verdict != nullptr) *verdict = checked;
  }
  const bool accepted = checked == ContentVerdict::kAccepted;
  if (*error == 0 && accepted && placing != Placing::kCheckOnly) {
    try {
      *error = placing == Placing::kReplaceClaimed
                   ? claim.Replace(temp)
                   : claim.MoveBeside(temp, target.substr(NameStart(target)));
      // A mount point takes no other file in its place: where the caller
      // allows it, the new content goes into the file itself, from the
      // temporary file that was written and checked, which then goes.
      if (*error == env.ErrorCode(ErrorKind::kMountPoint) &&
          placing == Placing::kReplaceClaimed && inPlace != nullptr &&
          inPlace->allowed) {
        inPlace->tried = true;
        *error = claim.Rewrite(temp);
        if (*error == 0) static_cast<void>(claim.Discard(temp));
      }
    } catch (const std::bad_alloc&) {
      *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
  }
  if (*error != 0 || !accepted || placing == Placing::kCheckOnly) {
    // Cleanup at its best: the failure reported is the write's.
    static_cast<void>(claim.Discard(temp));
    return *error == 0 && accepted;
  }
  return true;
}

}  // namespace

bool ReplaceConfFile(Env& env, FileClaim& claim,
                     std::initializer_list<std::string_view> pieces,
                     const std::string& path, SysError* error,
                     const NewContentCheck& check, ContentVerdict* verdict,
                     InPlaceRewrite* inPlace) {
  return WriteBeside(env, claim, pieces, path, Placing::kReplaceClaimed, error,
                     check, verdict, inPlace);
}

bool CheckNewContent(Env& env, FileClaim& claim,
                     std::initializer_list<std::string_view> pieces,
                     const std::string& path, const NewContentCheck& check,
                     SysError* error, ContentVerdict* verdict) {
  return WriteBeside(env, claim, pieces, path, Placing::kCheckOnly, error,
                     check, verdict);
}

bool BackUpConfFile(Env& env, FileClaim& claim, std::string_view oldText,
                    const std::string& backupPath, SysError* error) {
  // A second name of the old file copies nothing, and the file keeps its
  // owner and permissions under it; it reaches the backup's name in one
  // step, so that an earlier backup is never half overwritten.
  std::string temp;
  const SysError linked = OnFreeName(
      env, backupPath, &temp,
      [&](const std::string& name) { return claim.LinkBeside(name); });
  if (linked == env.ErrorCode(ErrorKind::kChanged)) {
    *error = linked;
    return false;
  }
  if (linked == 0) {
    try {
      *error = claim.MoveBeside(temp, backupPath.substr(NameStart(backupPath)));
    } catch (const std::bad_alloc&) {
      *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
    // A backup that is a name of the same file already (one made before a
    // replacement that failed) leaves a POSIX rename nothing to do, and the
    // temporary name would stay. Taking it away is cleanup at its best.
    static_cast<void>(claim.Discard(temp));
    return *error == 0;
  }
  // Where links fail, the old text is written as a copy with the old
  // file's metadata.
  return WriteBeside(env, claim, {oldText}, backupPath, Placing::kMoveBeside,
                     error);
}

}  // namespace addline
