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

}  // namespace addline::msi

#endif  // ADDLINE_MSI_PRODUCT_STATE_H_
