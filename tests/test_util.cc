/*
 * Disk helpers for tests: a scratch directory, whole-file reads and writes that throw on failure,
 * and a registry tree of plain directories.
 */
#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace addline::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/addline-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  // mkdtemp fills in the X's in place, so the path is kept only now.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // An empty file sets failbit on content, but str() still gives an empty string.
  content << in.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat follows no link, so a dangling one counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool MakeDemoRegistry(const std::string& root) {
  setenv("ADDLINE_REGISTRY_ROOT", root.c_str(), 1);
  // Parents come first, as mkdir makes one level. An existing directory gives false, so a second
  // call on one root fails.
  for (const char* d : {"/HKEY_LOCAL_MACHINE", "/HKEY_LOCAL_MACHINE/Software",
                        "/HKEY_LOCAL_MACHINE/Software/Demo"}) {
    if (mkdir((root + d).c_str(), 0755) != 0) return false;
  }
  return true;
}

}  // namespace addline::test
