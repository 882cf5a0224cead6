// Files and directories for tests that touch the disk.
#ifndef ADDLINE_TESTS_TEST_UTIL_H_
#define ADDLINE_TESTS_TEST_UTIL_H_

#include <string>

#include "random_input.h"  // Bytes, Escaped

namespace addline::test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Points the registry stand-in at `root` (ADDLINE_REGISTRY_ROOT) and makes
// the key HKEY_LOCAL_MACHINE\Software\Demo in it; false when a directory
// could not be made.
bool MakeDemoRegistry(const std::string& root);

}  // namespace addline::test

#endif  // ADDLINE_TESTS_TEST_UTIL_H_
