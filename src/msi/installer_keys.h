// The registry operations that the custom actions need beyond those of
// Env's RegistryKey, which opens existing keys only and writes REG_BINARY
// values: making a key, reading a value with read access alone (the
// immediate action may run without the right to write the machine's keys),
// listing and deleting values, and deleting an empty key. Key paths are
// below HKEY_LOCAL_MACHINE and, like value names, UTF-8. One implementation
// per platform that has Windows Installer (installer_keys_win32.cc); tests
// wrap it to fail chosen operations.
#ifndef ADDLINE_MSI_INSTALLER_KEYS_H_
#define ADDLINE_MSI_INSTALLER_KEYS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

namespace addline::msi {

class InstallerKeys {
 public:
  virtual ~InstallerKeys() = default;

  // The platform's implementation.
  static InstallerKeys& Default();

  // Makes the key `path` and every missing key above it; 0 when it exists.
  [[nodiscard]] virtual SysError Create(const std::string& path) = 0;
  // The value's type and bytes, read with read access alone; the "not
  // found" error (IsNotFound) for a missing key or value.
  [[nodiscard]] virtual SysError Read(const std::string& path,
                                      const std::string& name, uint32_t* type,
                                      std::string* bytes) = 0;
  // The names of the key's values; none for a missing key.
  [[nodiscard]] virtual SysError ValueNames(
      const std::string& path, std::vector<std::string>* names) = 0;
  // Deletes the value; 0 when it, or its key, is missing.
  [[nodiscard]] virtual SysError DeleteValue(const std::string& path,
                                             const std::string& name) = 0;
  // Deletes the key when it holds neither values nor keys; 0 when it is
  // missing or not empty.
  [[nodiscard]] virtual SysError DeleteIfEmpty(const std::string& path) = 0;

  // Whether `error` says that a file, a key or a value is not there.
  virtual bool IsNotFound(SysError error) const = 0;
};

}  // namespace addline::msi

#endif  // ADDLINE_MSI_INSTALLER_KEYS_H_
