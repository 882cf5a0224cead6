/*
 * Checks product codes, builds registry paths from them, and turns the row list into its stored
 * bytes and back; EncodeRows and DecodeRows must agree on mark and field order.
 */
#include "msi/product_state.h"

#include "msi/byte_fields.h"

namespace addline::msi {
namespace {

constexpr std::string_view kRowsMark = "ALR1";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

}  // namespace

// The size test comes first, so that the loop can index 1 to 36 within bounds. Hex digits of
// either case pass.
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

// On false, *rows may still hold the entries read before the defect, so a caller must not use it
// then.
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

}  // namespace addline::msi
