#include "msi/product_state.h"

#include "msi/byte_fields.h"

namespace addline::msi {
namespace {

constexpr std::string_view kRowsMark = "ALR1";
constexpr std::string_view kKeptMark = "ALK1";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

}  // namespace

bool IsProductCode(std::string_view code) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (code.size() != 38 || code.front() != '{' || code.back() != '}') {
    return false;
  }
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? code[i] != '-' : !IsHex(code[i])) return false;
  }
  return true;
}

std::string ProductKeyPath(std::string_view productCode) {
  return std::string(kInstallerKey) + "\\" + std::string(productCode);
}

std::string JournalKeyPath(std::string_view productCode) {
  return ProductKeyPath(productCode) + "\\Journal";
}

std::string EncodeRows(const std::vector<RowEntry>& rows) {
  ByteWriter out;
  out.Raw(kRowsMark);
  for (const RowEntry& entry : rows) {
    out.U32(entry.flags);
    // A row key is at most a few hundred bytes.
    (void)out.Counted(entry.row);
  }
  return out.bytes();
}

bool DecodeRows(std::string_view bytes, std::vector<RowEntry>* rows) {
  rows->clear();
  ByteReader in(bytes);
  if (!in.Raw(kRowsMark)) return false;
  while (!in.done()) {
    RowEntry entry;
    std::string_view row;
    if (!in.U32(&entry.flags) || !in.Counted(&row)) return false;
    entry.row = row;
    rows->push_back(std::move(entry));
  }
  return true;
}

std::string EncodeKept(std::string_view kept, const KeptChange& change) {
  ByteWriter out;
  out.Raw(kept.empty() ? kKeptMark : kept);
  out.U32(static_cast<uint32_t>(change.kind));
  out.U32(change.row.flags);
  // A row key is at most a few hundred bytes, a record a few kilobytes.
  (void)out.Counted(change.row.row);
  (void)out.Counted(change.record);
  out.U32(change.index);
  out.U64(change.recordSize);
  out.U64(change.recordHash);
  return out.bytes();
}

bool DecodeKept(std::string_view bytes, std::vector<KeptChange>* changes) {
  changes->clear();
  ByteReader in(bytes);
  if (!in.Raw(kKeptMark)) return false;
  while (!in.done()) {
    KeptChange change;
    uint32_t kind = 0;
    std::string_view row, record;
    if (!in.U32(&kind) || (kind != 1 && kind != 2) ||
        !in.U32(&change.row.flags) || !in.Counted(&row) ||
        !in.Counted(&record) || !in.U32(&change.index) ||
        !in.U64(&change.recordSize) || !in.U64(&change.recordHash)) {
      return false;
    }
    change.kind = static_cast<KeptChange::Kind>(kind);
    change.row.row = row;
    change.record = record;
    changes->push_back(std::move(change));
  }
  return true;
}

}  // namespace addline::msi
