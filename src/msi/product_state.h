// What the custom actions keep in the registry for each product, below
// HKEY_LOCAL_MACHINE\Software\addline\Installer\<ProductCode>:
//
//   ChangeLog  the change log of the product's insertions (docs/change-log.md):
//              one tagged record per line inserted, oldest first, so that
//              "addline log" lists and "addline undo" can undo them
//   Rows       per record of ChangeLog, in the same order, the AddLine row
//              that made it and the row's ADDLINE_* flags: "ALR1", then per
//              record the flags (32 bits) and the row's key (counted UTF-8)
//   Journal\<transaction>.<n>
//              what the n-th execute of an installation changed, so that its
//              rollback can take it back; gone once the installation ends
//   Journal\<transaction>.kept
//              during a rollback, the changes that a rollback action could
//              not take back in a file, so that the rollback's last step
//              records them again: "ALK1", then per change its kind (32
//              bits: 1 a line that stays in its file, 2 one that stays out
//              of it), the row's flags (32 bits) and key (counted UTF-8),
//              the record to append again (counted; kind 1), and the index,
//              size and FNV-1a hash of the record to drop again (32, 64 and
//              64 bits; kind 2)
//
// The uninstallation takes the records out again newest first and deletes
// the values, and the keys once they are empty.
#ifndef ADDLINE_MSI_PRODUCT_STATE_H_
#define ADDLINE_MSI_PRODUCT_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace addline::msi {

inline constexpr char kAddlineKey[] = "Software\\addline";
inline constexpr char kInstallerKey[] = "Software\\addline\\Installer";
inline constexpr char kChangeLogValue[] = "ChangeLog";
inline constexpr char kRowsValue[] = "Rows";

// Whether `code` is a product code as Windows Installer writes it: a GUID in
// braces. Only such a code names a key.
bool IsProductCode(std::string_view code);

std::string ProductKeyPath(std::string_view productCode);
std::string JournalKeyPath(std::string_view productCode);

struct RowEntry {
  uint32_t flags = 0;
  std::string row;
};

std::string EncodeRows(const std::vector<RowEntry>& rows);
// False for bytes that EncodeRows did not make.
[[nodiscard]] bool DecodeRows(std::string_view bytes,
                              std::vector<RowEntry>* rows);

inline constexpr char kKeptSuffix[] = ".kept";

// A change that a rollback could not take back in a file: the record of a
// line that stays in it, to be appended again, or that of a line that stays
// out of it, to be dropped again.
struct KeptChange {
  enum class Kind : uint32_t { kLineStays = 1, kLineStaysOut = 2 };
  Kind kind = Kind::kLineStays;
  RowEntry row;
  std::string record;  // kLineStays
  // kLineStaysOut: where the record is in the change log as it was before
  // the transaction, and its size and hash.
  uint32_t index = 0;
  uint64_t recordSize = 0;
  uint64_t recordHash = 0;
};

// `kept` (bytes EncodeKept made, or empty) with `change` behind.
std::string EncodeKept(std::string_view kept, const KeptChange& change);
// False for bytes that EncodeKept did not make.
[[nodiscard]] bool DecodeKept(std::string_view bytes,
                              std::vector<KeptChange>* changes);

}  // namespace addline::msi

#endif  // ADDLINE_MSI_PRODUCT_STATE_H_
