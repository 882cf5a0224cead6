/*
 * Records file and registry changes before they take effect, so that they can be reversed later.
 * JournalingEnv wraps the claims and keys it opens; the wrappers collect the old and new content,
 * have EntryOf reduce it to one differing stretch plus fingerprints, and store that through
 * Journal::Add before passing the change on. If storing fails, the change is not made. For the way
 * back, DecodeJournal turns the stored bytes into entries, and ReversalOf compares each with the
 * present content to tell whether the old content can be rebuilt.
 */
#include "msi/journal.h"

#include <algorithm>
#include <list>
#include <new>
#include <utility>

#include "base/bytes.h"
#include "msi/byte_fields.h"

namespace addline::msi {
namespace {

// Starts the stored journal; DecodeJournal refuses bytes that do not begin with it.
constexpr std::string_view kJournalMark = "ALJ1";

SysError OutOfMemory() { return Env::ErrorCode(ErrorKind::kOutOfMemory); }

// The order and widths of the fields are the stored format, and GetEntry must read them in the
// same way. False means that a string could not be written with its count, which Journal::Add
// reports as too large.
bool PutEntry(const JournalEntry& entry, ByteWriter* out) {
  out->U32(static_cast<uint32_t>(entry.kind));
  if (!out->Counted(entry.path)) return false;
  // A file edit stores neither name nor flags. After decoding, its flags are whatever JournalEntry
  // starts with, and ReversalOf goes by them.
  if (entry.kind == JournalEntry::Kind::kValue) {
    if (!out->Counted(entry.valueName)) return false;
    out->U32(entry.existedBefore ? 1 : 0);
    out->U32(entry.existsAfter ? 1 : 0);
  }
  out->U64(entry.before.size);
  out->U64(entry.before.hash);
  out->U64(entry.after.size);
  out->U64(entry.after.hash);
  out->U64(entry.offset);
  return out->Counted(entry.removed) && out->Counted(entry.inserted);
}

bool GetFlag(ByteReader* in, bool* flag) {
  uint32_t n = 0;
  // Only 0 and 1 are ever written, so a larger number means damaged bytes.
  if (!in->U32(&n) || n > 1) return false;
  *flag = n == 1;
  return true;
}

// Reads what PutEntry wrote. On false, *entry may be partly filled and must be dropped.
bool GetEntry(ByteReader* in, JournalEntry* entry) {
  uint32_t kind = 0;
  std::string_view path, name, removed, inserted;
  if (!in->U32(&kind) || !in->Counted(&path)) return false;
  if (kind == static_cast<uint32_t>(JournalEntry::Kind::kValue)) {
    entry->kind = JournalEntry::Kind::kValue;
    if (!in->Counted(&name) || !GetFlag(in, &entry->existedBefore) ||
        !GetFlag(in, &entry->existsAfter)) {
      return false;
    }
  } else if (kind == static_cast<uint32_t>(JournalEntry::Kind::kFileEdit)) {
    entry->kind = JournalEntry::Kind::kFileEdit;
  } else {
    // The fields after an unknown kind cannot be told apart, so decoding cannot skip to the next
    // entry.
    return false;
  }
  if (!in->U64(&entry->before.size) || !in->U64(&entry->before.hash) ||
      !in->U64(&entry->after.size) || !in->U64(&entry->after.hash) ||
      !in->U64(&entry->offset) || !in->Counted(&removed) ||
      !in->Counted(&inserted)) {
    return false;
  }
  entry->path = path;
  entry->valueName = name;
  entry->removed = removed;
  entry->inserted = inserted;
  return true;
}

// A file opened through a journaling claim: what is read from it, or written
// to it, is kept in *captured as well.
class CapturingFile final : public File {
 public:
  // `captured` is not owned and must outlive this file.
  CapturingFile(std::unique_ptr<File> target, std::string* captured)
      : target_(std::move(target)), captured_(captured) {}

  SysError Size(uint64_t* size) override { return target_->Size(size); }
  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    const SysError error = target_->ReadFromStart(buffer, n, got);
    if (error != 0) return error;
    try {
      // Replaces the earlier capture, since every read begins at the start again. The capture is
      // the full old content only when a single call reads the whole file.
      captured_->assign(buffer, *got);
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    return 0;
  }
  SysError Write(const char* data, size_t n) override {
    try {
      // Captured first, so that when memory runs out nothing has been written by this call.
      captured_->append(data, n);
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    return target_->Write(data, n);
  }
  SysError Sync() override { return target_->Sync(); }
  SysError Close() override { return target_->Close(); }

 private:
  std::unique_ptr<File> target_;
  std::string* captured_;
};

// Journals the replacement of one claimed file. The files it hands out write into old_ and made_,
// so the claim has to outlive them. The expected order is to read the old file, create and write
// the new one, then call Replace.
class JournalingClaim final : public FileClaimWrapper {
 public:
  JournalingClaim(std::unique_ptr<FileClaim> target, std::string path,
                  Journal* journal)
      : FileClaimWrapper(std::move(target)),
        path_(std::move(path)),
        journal_(journal) {}

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    std::unique_ptr<File> opened;
    if (const SysError error = target()->OpenForReading(&opened)) return error;
    try {
      *file = std::make_unique<CapturingFile>(std::move(opened), &old_);
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    // An empty old_ could mean an empty file or one that was not opened; this flag tells them
    // apart.
    read_ = true;
    return 0;
  }

  SysError CreateBeside(const std::string& name,
                        std::unique_ptr<File>* file) override {
    std::unique_ptr<File> made;
    try {
      // The capture gets its place before the file is made, so running out of memory here leaves
      // no file behind.
      made_.emplace_back(name, std::string());
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    if (const SysError error = target()->CreateBeside(name, &made)) {
      // Without this, Replace would find a capture for a file that was not created.
      made_.pop_back();
      return error;
    }
    try {
      *file = std::make_unique<CapturingFile>(std::move(made),
                                              &made_.back().second);
    } catch (const std::bad_alloc&) {
      // The new file goes with `made`; the flow removes it by its name.
      return OutOfMemory();
    }
    return 0;
  }

  SysError Replace(const std::string& name) override {
    const auto made =
        std::find_if(made_.begin(), made_.end(),
                     [&](const std::pair<std::string, std::string>& m) {
                       return m.first == name;
                     });
    // Only a file whose content before and after this claim has seen can
    // be given back.
    if (!read_ || made == made_.end()) {
      return Env::ErrorCode(ErrorKind::kBadArgument);
    }
    try {
      // The entry is stored before the file changes. If the work stops between the two steps, or
      // Replace fails, the file still has its old content and ReversalOf answers kUnchanged for
      // the entry.
      if (const SysError error =
              journal_->Add(EntryOf(JournalEntry::Kind::kFileEdit, path_,
                                    std::string(), &old_, &made->second))) {
        return error;
      }
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    return target()->Replace(name);
  }

 private:
  const std::string path_;
  Journal* journal_;
  bool read_ = false;
  std::string old_;
  // The files made beside the claimed one and what was written to each; a
  // list, so that a capture's string stays where it is.
  std::list<std::pair<std::string, std::string>> made_;
};

// Passes calls through to the wrapped key, except that preparing a value journals it first.
// CommitValue therefore needs no journaling of its own.
class JournalingKey final : public RegistryKey {
 public:
  JournalingKey(std::unique_ptr<RegistryKey> target, std::string path,
                Journal* journal)
      : target_(std::move(target)), path_(std::move(path)), journal_(journal) {}

  SysError LockValue(const std::string& name) override {
    return target_->LockValue(name);
  }
  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    return target_->QueryValue(name, type, size);
  }
  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    return target_->ReadValue(name, buffer, size);
  }
  // The journal learns of the value's new content when it is prepared,
  // before the commit can change what readers see.
  SysError PrepareBinaryValue(const std::string& name, const char* data,
                              uint32_t size) override {
    try {
      uint32_t type = 0, oldSize = 0;
      std::string old;
      const SysError queried = target_->QueryValue(name, &type, &oldSize);
      const bool existed = queried == 0;
      // Only the "value not found" error proves absence. Taking another failure for it would
      // journal an existing value as one that was not there before.
      if (!existed && queried != Env::ErrorCode(ErrorKind::kValueNotFound)) {
        return queried;
      }
      // Only a binary value is given back; the layers above write no other
      // over one.
      if (existed && type != kRegBinary) {
        return Env::ErrorCode(ErrorKind::kWrongType);
      }
      if (existed) {
        old.resize(oldSize);
        if (const SysError error =
                target_->ReadValue(name, old.data(), &oldSize)) {
          return error;
        }
        // Cut to the size that ReadValue reports, so that no filler bytes enter the fingerprint.
        old.resize(oldSize);
      }
      const std::string now(data, size);
      // A null `before` marks a value that did not exist, as opposed to one that was empty.
      if (const SysError error =
              journal_->Add(EntryOf(JournalEntry::Kind::kValue, path_, name,
                                    existed ? &old : nullptr, &now))) {
        return error;
      }
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    return target_->PrepareBinaryValue(name, data, size);
  }
  SysError CommitValue(const std::string& name) override {
    return target_->CommitValue(name);
  }
  SysError CheckWritableOnlyByOwner(const std::string& name,
                                    std::string* why) override {
    return target_->CheckWritableOnlyByOwner(name, why);
  }
  void Flush() override { target_->Flush(); }

 private:
  std::unique_ptr<RegistryKey> target_;
  const std::string path_;
  Journal* journal_;
};

}  // namespace

// Hashes the pieces as if they were joined: {"ab", "c"} gives the same result as {"abc"}. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended where char is signed.
Fingerprint FingerprintOf(std::initializer_list<std::string_view> pieces) {
  Fingerprint fingerprint;
  fingerprint.hash = kFnv1a64Start;
  for (std::string_view piece : pieces) {
    fingerprint.size += piece.size();
    for (char c : piece) {
      fingerprint.hash =
          Fnv1a64Step(fingerprint.hash, static_cast<unsigned char>(c));
    }
  }
  return fingerprint;
}

// Null stands for absent content. Absent and empty content have the same fingerprint, so only the
// two flags keep them apart.
JournalEntry EntryOf(JournalEntry::Kind kind, std::string path,
                     std::string valueName, const std::string* before,
                     const std::string* after) {
  JournalEntry entry;
  entry.kind = kind;
  entry.path = std::move(path);
  entry.valueName = std::move(valueName);
  entry.existedBefore = before != nullptr;
  entry.existsAfter = after != nullptr;
  const std::string_view from =
      before != nullptr ? std::string_view(*before) : std::string_view();
  const std::string_view to =
      after != nullptr ? std::string_view(*after) : std::string_view();
  entry.before = FingerprintOf({from});
  entry.after = FingerprintOf({to});
  std::string_view removed, inserted;
  // The views point into *before and *after, which must stay alive until the entry has been
  // filled.
  DifferenceOf(from, to, &entry.offset, &removed, &inserted);
  entry.removed = removed;
  entry.inserted = inserted;
  return entry;
}

// Sets *before only for kGiveBack. For example, with `now` "ab\nX\ncd\n", offset 3, nothing
// removed and "X\n" inserted, it joins the first 3 bytes and those from 5 on, which gives
// "ab\ncd\n". When entry.existedBefore is false, the rebuilt content is empty, and the caller has
// to look at the flag to know that the value was absent.
Reversal ReversalOf(const JournalEntry& entry, const std::string* now,
                    std::string* before) {
  const std::string_view text =
      now != nullptr ? std::string_view(*now) : std::string_view();
  const Fingerprint fingerprint = FingerprintOf({text});
  // Tested first, because an entry is stored ahead of its change: the change may not have
  // happened, or may have been reversed already.
  if ((now != nullptr) == entry.existedBefore && fingerprint == entry.before) {
    return Reversal::kUnchanged;
  }
  // Content altered by anyone since then is left alone. The offset is checked against the size
  // before the subtraction, which would otherwise wrap, and this also makes the narrowing to
  // size_t below lossless.
  if ((now != nullptr) != entry.existsAfter || fingerprint != entry.after ||
      entry.offset > text.size() ||
      text.size() - entry.offset < entry.inserted.size() ||
      text.substr(entry.offset, entry.inserted.size()) != entry.inserted) {
    return Reversal::kChanged;
  }
  const size_t offset = static_cast<size_t>(entry.offset);
  std::string restored;
  restored.reserve(text.size() - entry.inserted.size() + entry.removed.size());
  restored.append(text.substr(0, offset))
      .append(entry.removed)
      .append(text.substr(offset + entry.inserted.size()));
  // Checks the result as well, so an entry whose removed bytes do not fit its fingerprint is not
  // used to overwrite anything.
  if (FingerprintOf({restored}) != entry.before) return Reversal::kChanged;
  before->swap(restored);
  return Reversal::kGiveBack;
}

// An incomplete or unknown entry fails the whole journal, but the entries read before it stay in
// *entries, so callers must heed the result. A mark with nothing after it is a valid journal
// without entries.
bool DecodeJournal(std::string_view bytes, std::vector<JournalEntry>* entries) {
  entries->clear();
  ByteReader in(bytes);
  if (!in.Raw(kJournalMark)) return false;
  while (!in.done()) {
    JournalEntry entry;
    if (!GetEntry(&in, &entry)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

// Finds one stretch that covers all differences by cutting off the common start and then the
// common end. "ab\ncd\n" against "ab\nX\ncd\n" gives offset 3, nothing removed and "X\n" inserted.
// Separate changes end up in one stretch together with the equal bytes between them, and equal
// texts give two empty views.
void DifferenceOf(std::string_view before, std::string_view after,
                  uint64_t* offset, std::string_view* removed,
                  std::string_view* inserted) {
  const size_t shorter = std::min(before.size(), after.size());
  size_t start = 0;
  while (start < shorter && before[start] == after[start]) ++start;
  size_t end = 0;
  // The end may not reach into the start already matched. For "aa" and "aaa" the start takes 2
  // bytes, so the end gets 0 and one "a" is inserted; without this limit the lengths below would
  // wrap.
  while (end < shorter - start &&
         before[before.size() - 1 - end] == after[after.size() - 1 - end]) {
    ++end;
  }
  *offset = start;
  *removed = before.substr(start, before.size() - start - end);
  *inserted = after.substr(start, after.size() - start - end);
}

// Stores the whole journal anew for each entry: the first call writes the mark and one entry,
// later calls the earlier bytes and one more. Callers may go ahead with their change only when
// this returns 0.
SysError Journal::Add(const JournalEntry& entry) {
  ByteWriter next;
  try {
    next.Raw(bytes_.empty() ? kJournalMark : std::string_view(bytes_));
    // The registry takes the size as 32 bits, so a longer journal must be refused before the cast
    // below could cut it.
    if (!PutEntry(entry, &next) || next.bytes().size() > UINT32_MAX) {
      return Env::ErrorCode(ErrorKind::kTooLarge);
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  // The key is opened for the first entry and kept for the later ones.
  if (key_ == nullptr) {
    if (const SysError error = env_.OpenMachineKey(keyPath_, &key_)) {
      return error;
    }
  }
  if (const SysError error =
          key_->SetBinaryValue(name_, next.bytes().data(),
                               static_cast<uint32_t>(next.bytes().size()))) {
    return error;
  }
  // Flushed before returning, because the caller makes the journaled change next.
  key_->Flush();
  // Taken over only after the value was stored, so a failed call leaves bytes_ without the entry
  // and the next one builds on what was last stored.
  bytes_.swap(next.bytes());
  return 0;
}

// Takes over the claim. If no wrapper can be made, the claim is destroyed with the parameter, and
// no unjournaled claim reaches the caller.
SysError JournalingEnv::Journaled(std::unique_ptr<FileClaim> claimed,
                                  const std::string& path,
                                  std::unique_ptr<FileClaim>* claim) {
  try {
    *claim =
        std::make_unique<JournalingClaim>(std::move(claimed), path, journal_);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  return 0;
}

SysError JournalingEnv::ClaimFile(const std::string& path,
                                  std::unique_ptr<FileClaim>* claim) {
  std::unique_ptr<FileClaim> claimed;
  if (const SysError error = EnvWrapper::ClaimFile(path, &claimed)) {
    return error;
  }
  return Journaled(std::move(claimed), path, claim);
}

SysError JournalingEnv::ClaimFileAt(const FileLocation& location,
                                    std::unique_ptr<FileClaim>* claim) {
  std::unique_ptr<FileClaim> claimed;
  if (const SysError error = EnvWrapper::ClaimFileAt(location, &claimed)) {
    return error;
  }
  // The journal identifies files by path alone, so the location is reduced to its path here.
  return Journaled(std::move(claimed), location.path(), claim);
}

// Values prepared through this key are journaled under `path`, exactly as the caller gave it.
SysError JournalingEnv::OpenMachineKey(const std::string& path,
                                       std::unique_ptr<RegistryKey>* key) {
  std::unique_ptr<RegistryKey> opened;
  if (const SysError error = EnvWrapper::OpenMachineKey(path, &opened)) {
    return error;
  }
  try {
    *key = std::make_unique<JournalingKey>(std::move(opened), path, journal_);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  return 0;
}

}  // namespace addline::msi
