// Files, directories and registry keys for the Windows tests, made with the
// Win32 API itself so that the tests see what a host would see.
#ifndef ADDLINE_TESTS_WINE_WIN_UTIL_H_
#define ADDLINE_TESTS_WINE_WIN_UTIL_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <set>
#include <string>

#include "random_input.h"

namespace addline::wintest {

// A fresh directory below the user's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const {
    return path_ + "\\" + name;
  }

 private:
  std::string path_;
};

// A fresh key below HKEY_LOCAL_MACHINE\Software\addline-tests, deleted with
// its values when the object goes. name() is its path below the root.
class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  const std::string& name() const { return name_; }
  HKEY handle() const { return key_; }

  void SetValue(const std::string& value, DWORD type, const std::string& data);
  // The value's type and bytes, nullopt when it does not exist.
  std::optional<std::pair<DWORD, std::string>> Value(
      const std::string& value) const;

 private:
  std::string name_;
  HKEY key_ = nullptr;
};

// Whether HKEY_LOCAL_MACHINE\path exists.
bool MachineKeyExists(const std::string& path);

// Whole-file helpers; they throw std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The names in `dir`, but for "." and "..".
std::set<std::string> NamesIn(const TempDir& dir);

using ::addline::test::Bytes;
using ::addline::test::Escaped;

}  // namespace addline::wintest

#endif  // ADDLINE_TESTS_WINE_WIN_UTIL_H_
