// The rollback journal of one execute: what it changed, written to the
// registry before each change is made, so that the rollback action finds
// every change that may have happened, whatever point the execute reached.
//
// The journal is a REG_BINARY value: "ALJ1", then one entry per change in the
// order they were made, each a 32-bit kind and its fields (32- and 64-bit
// little-endian numbers, counted strings):
//   1  a file replaced: its path (UTF-8)
//   2  a registry value written or deleted: its key path and its name
//      (UTF-8); whether it existed before, whether it exists after (32 bits
//      each, 0 or 1)
// and then, for both, the size and FNV-1a hash of the content before and
// after, the offset of the change, the bytes taken out there and the bytes
// put in: the smallest difference between the content before and after
// (of a value that is missing, the empty one), so that an entry stays as
// small as the change, and taking out the bytes put in and putting back the
// bytes taken out gives the content before, exactly.
#ifndef ADDLINE_MSI_JOURNAL_H_
#define ADDLINE_MSI_JOURNAL_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace addline::msi {

// What a file held: its size and the FNV-1a hash of its bytes.
struct Fingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of the concatenation of `pieces`.
Fingerprint FingerprintOf(std::initializer_list<std::string_view> pieces);

struct JournalEntry {
  enum class Kind : uint32_t { kFileEdit = 1, kValue = 2 };
  Kind kind = Kind::kFileEdit;
  // The file's path, or the value's key path.
  std::string path;
  // kValue: the value's name, and whether it was there before and after.
  std::string valueName;
  bool existedBefore = true;
  bool existsAfter = true;
  Fingerprint before;
  Fingerprint after;
  uint64_t offset = 0;
  std::string removed;
  std::string inserted;
};

// The entry of a change of `kind` at `path` (and `valueName`) from `before`
// to `after`; a null one is a value that is not there.
JournalEntry EntryOf(JournalEntry::Kind kind, std::string path,
                     std::string valueName, const std::string* before,
                     const std::string* after);

// What `entry` finds now, in content that is there as `now` (null: missing):
// the content before the change, or that the change is not there.
enum class Reversal {
  kUnchanged,  // `now` is the content before: nothing to give back
  kGiveBack,   // `now` is the content after: *before is the one before
  kChanged,    // `now` is neither: another change came in between
};
Reversal ReversalOf(const JournalEntry& entry, const std::string* now,
                    std::string* before);

// False for bytes that a Journal did not write.
[[nodiscard]] bool DecodeJournal(std::string_view bytes,
                                 std::vector<JournalEntry>* entries);

// The change that turns `before` into `after`: the longest common start and,
// behind it, the longest common end stay; *offset is where they part.
void DifferenceOf(std::string_view before, std::string_view after,
                  uint64_t* offset, std::string_view* removed,
                  std::string_view* inserted);

// The journal value `name` under the existing key `keyPath`, written through
// `env`.
class Journal {
 public:
  Journal(Env& env, std::string keyPath, std::string name)
      : env_(env), keyPath_(std::move(keyPath)), name_(std::move(name)) {}

  // Adds `entry` and returns once the value holds every entry so far and
  // has been flushed; on failure the entry is not added, and the change it
  // describes must not be made.
  [[nodiscard]] SysError Add(const JournalEntry& entry);

  // The value as written so far.
  const std::string& bytes() const { return bytes_; }

 private:
  Env& env_;
  const std::string keyPath_;
  const std::string name_;
  std::string bytes_;
  std::unique_ptr<RegistryKey> key_;
};

// An Env that journals, before it happens, every replacement of a claimed
// file and every write of a registry value that goes through it, and
// otherwise forwards to `target`. A file's content before is taken from its
// reading through the claim, its content after from the writes to the new
// file that replaces it; a value's bytes before are read just before it is
// written. A change whose entry cannot be journaled is not made: the
// operation fails with the journal's error.
class JournalingEnv final : public EnvWrapper {
 public:
  JournalingEnv(Env* target, Journal* journal)
      : EnvWrapper(target), journal_(journal) {}

  [[nodiscard]] SysError ClaimFile(const std::string& path,
                                   std::unique_ptr<FileClaim>* claim) override;
  [[nodiscard]] SysError ClaimFileAt(
      const FileLocation& location, std::unique_ptr<FileClaim>* claim) override;
  [[nodiscard]] SysError OpenMachineKey(
      const std::string& path, std::unique_ptr<RegistryKey>* key) override;

 private:
  // Puts the journaling claim of the file at `path` around `claimed`.
  [[nodiscard]] SysError Journaled(std::unique_ptr<FileClaim> claimed,
                                   const std::string& path,
                                   std::unique_ptr<FileClaim>* claim);

  Journal* journal_;
};

}  // namespace addline::msi

#endif  // ADDLINE_MSI_JOURNAL_H_
