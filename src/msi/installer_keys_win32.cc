// The installer's keys in the Windows registry, below HKEY_LOCAL_MACHINE in
// the view of this (32-bit) DLL, as Env's registry sees it too.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <new>
#include <string>

#include "api/utf16.h"
#include "msi/installer_keys.h"

namespace addline::msi {
namespace {

// The UTF-16 form of a UTF-8 key path or value name.
SysError Wide(const std::string& utf8, std::u16string* wide) {
  // No bad_alloc leaves this function; callers only have to pass on an error code.
  try {
    return Utf8ToUtf16(utf8, wide) ? 0 : ERROR_NO_UNICODE_TRANSLATION;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Relies on wchar_t being 16 bits wide on Windows. The pointer is good only while `text` lives
// unchanged, so callers keep the string in a local variable.
const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// An open key, closed by the destructor.
class Key {
 public:
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Call it once per object: a second call would replace the handle without closing the first.
  SysError Open(const std::string& path, REGSAM access) {
    std::u16string wide;
    if (const SysError error = Wide(path, &wide)) return error;
    const LONG status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(wide), 0, access, &key_);
    // Keeps the destructor from closing a handle that was not opened.
    if (status != ERROR_SUCCESS) key_ = nullptr;
    return static_cast<SysError>(status);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The two codes by which Windows reports an absent key or value; the deleting methods below turn
// them into success.
bool Missing(SysError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

class Win32InstallerKeys final : public InstallerKeys {
 public:
  SysError Create(const std::string& path) override {
    std::u16string wide;
    if (const SysError error = Wide(path, &wide)) return error;
    HKEY key = nullptr;
    // RegCreateKeyExW also makes missing parent keys and opens a key that is already there, so
    // both cases end in ERROR_SUCCESS. The handle is closed at once, as only the key's existence
    // is wanted.
    const LONG status = RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, W(wide), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_QUERY_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    RegCloseKey(key);
    return 0;
  }

  SysError Read(const std::string& path, const std::string& name,
                uint32_t* type, std::string* bytes) override {
    Key key;
    if (const SysError error = key.Open(path, KEY_QUERY_VALUE)) return error;
    std::u16string wideName;
    if (const SysError error = Wide(name, &wideName)) return error;
    try {
      // Asks and grows until the value fits. With *bytes empty and a value of 12 bytes, the first
      // pass only learns the size 12, and the second reads into 12 bytes. If the value grows in
      // between, ERROR_MORE_DATA brings the new size and another pass. Content already in *bytes
      // serves as the first buffer and is overwritten.
      for (;;) {
        DWORD size = static_cast<DWORD>(bytes->size());
        DWORD valueType = 0;
        const LONG status = RegQueryValueExW(
            key.get(), W(wideName), nullptr, &valueType,
            bytes->empty() ? nullptr : reinterpret_cast<BYTE*>(bytes->data()),
            &size);
        // Success with a null buffer reports only a size, so it ends the loop just for an empty
        // value.
        if (status == ERROR_SUCCESS && (!bytes->empty() || size == 0)) {
          bytes->resize(size);
          *type = valueType;
          return 0;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
          return static_cast<SysError>(status);
        }
        bytes->resize(size);
      }
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

  SysError ValueNames(const std::string& path,
                      std::vector<std::string>* names) override {
    // Cleared before the key is opened, so that a missing key yields an empty list.
    names->clear();
    Key key;
    const SysError opened = key.Open(path, KEY_QUERY_VALUE);
    if (Missing(opened)) return 0;
    if (opened != 0) return opened;
    DWORD count = 0, longest = 0;
    LONG status =
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &count, &longest, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    try {
      // The longest length leaves out the terminating null, which RegEnumValueW needs room for.
      std::u16string name(longest + 1, u'\0');
      for (DWORD i = 0; i < count; ++i) {
        // Set anew on each pass, because the call replaces the buffer's capacity with the length
        // of the name it found.
        DWORD length = longest + 1;
        status =
            RegEnumValueW(key.get(), i, reinterpret_cast<wchar_t*>(name.data()),
                          &length, nullptr, nullptr, nullptr, nullptr);
        // Values may be deleted while the loop runs; the list then ends early without an error.
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
        std::string utf8;
        // A name that cannot be converted is left out and does not fail the listing.
        if (Utf16ToUtf8(std::u16string_view(name.data(), length), &utf8)) {
          names->push_back(std::move(utf8));
        }
      }
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  }

  SysError DeleteValue(const std::string& path,
                       const std::string& name) override {
    Key key;
    const SysError opened = key.Open(path, KEY_SET_VALUE);
    if (Missing(opened)) return 0;
    if (opened != 0) return opened;
    std::u16string wideName;
    if (const SysError error = Wide(name, &wideName)) return error;
    const SysError error =
        static_cast<SysError>(RegDeleteValueW(key.get(), W(wideName)));
    // A value that is already gone counts as deleted, so the call can be repeated.
    return Missing(error) ? 0 : error;
  }

  SysError DeleteIfEmpty(const std::string& path) override {
    DWORD keys = 0, values = 0;
    {
      // This handle must be closed before the deletion below: Windows keeps a deleted key until
      // its last handle is closed.
      Key key;
      const SysError opened = key.Open(path, KEY_QUERY_VALUE);
      if (Missing(opened)) return 0;
      if (opened != 0) return opened;
      const LONG status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr,
                                           &keys, nullptr, nullptr, &values,
                                           nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) return static_cast<SysError>(status);
    }
    if (keys != 0 || values != 0) return 0;
    std::u16string wide;
    if (const SysError error = Wide(path, &wide)) return error;
    // The key may have vanished since it was counted, which is the wanted end state and so returns
    // 0.
    const SysError error =
        static_cast<SysError>(RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(wide)));
    return Missing(error) ? 0 : error;
  }

  bool IsNotFound(SysError error) const override { return Missing(error); }
};

}  // namespace

InstallerKeys& InstallerKeys::Default() {
  // Made on the first call and shared by all callers; it has no data members, so no call depends
  // on an earlier one.
  static Win32InstallerKeys keys;
  return keys;
}

}  // namespace addline::msi
