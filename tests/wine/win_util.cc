/*
 * Gives each test a directory or registry key of its own, tied to the life of an object, and small
 * file helpers over the Win32 calls. A constructor either finishes or throws, so a destructor runs
 * only for a directory or key that was obtained. The destructors ignore failed deletions and go
 * on. The name counter is the one variable that the objects share.
 */
#include "win_util.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace addline::wintest {
namespace {

// Distinguishes the objects of one process; the process id those of the
// test programs that run at the same time.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  return std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Depth first, because RemoveDirectoryA takes only an empty directory. Failed deletions are passed
// over, which leaves the directories above them standing.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      // DeleteFileA refuses a read-only file, so the attribute goes first. The directory test
      // below still reads the attributes that the search returned.
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(find, &entry));
    // An open search handle would keep the directory from being removed.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  // On success n leaves out the terminating null; a larger n is the buffer size needed, with no
  // path stored. The path ends in a backslash, so names are appended directly.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA");
  // Process ids repeat from one Wine run to the next, and a directory that
  // an earlier run could not remove (a test that leaves a handle open on
  // purpose) keeps its name: such a name is passed over for the next one.
  for (int attempt = 0;; ++attempt) {
    path_ = std::string(base, n) + "addline-" + UniqueName();
    if (CreateDirectoryA(path_.c_str(), nullptr)) return;
    // Only a taken name is worth another try, up to 101 in all; any other error would repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
      throw std::runtime_error("CreateDirectoryA " + path_);
    }
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

TestKey::TestKey() : name_("Software\\addline-tests\\" + UniqueName()) {
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name_.c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key_,
                      nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("RegCreateKeyExA " + name_);
  }
}

TestKey::~TestKey() {
  RegCloseKey(key_);
  // Subkeys must go before the key itself: RegDeleteKeyA refuses a key that still has some.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, name_.c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, name_.c_str());
}

void TestKey::SetValue(const std::string& value, DWORD type,
                       const std::string& data) {
  // Stores exactly data.size() bytes, so "ab" gives two. A caller who wants a terminating null in
  // a string value must put it into data.
  if (RegSetValueExA(key_, value.c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
    throw std::runtime_error("RegSetValueExA " + value);
  }
}

std::optional<std::pair<DWORD, std::string>> TestKey::Value(
    const std::string& value) const {
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this call yields just the size, for the second call to fill. An existing
  // empty value comes back as an empty string, not as nullopt.
  LONG status =
      RegQueryValueExA(key_, value.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) throw std::runtime_error("RegQueryValueExA");
  std::string data(size, '\0');
  status = RegQueryValueExA(key_, value.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size);
  if (status != ERROR_SUCCESS) throw std::runtime_error("RegQueryValueExA");
  data.resize(size);
  return std::make_pair(type, data);
}

bool MachineKeyExists(const std::string& path) {
  HKEY key;
  // Any failure to open counts as absent, a refused access too.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

void WriteFile(const std::string& path, const std::string& content) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot create " + path);
  }
  DWORD written = 0;
  // The :: is needed, since the function of this namespace hides the Win32 one.
  const BOOL ok =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                  &written, nullptr);
  // Closed before the check, so that the throw leaks no handle.
  CloseHandle(file);
  if (!ok || written != content.size()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string ReadFile(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path);
  }
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

bool Exists(const std::string& path) {
  // True for a directory as well.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::set<std::string> NamesIn(const TempDir& dir) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(dir.File("*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 &&
        std::strcmp(found.cFileName, "..") != 0) {
      names.insert(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

}  // namespace addline::wintest
