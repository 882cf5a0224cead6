// Holds a file open for reading from the moment it has made SIGNAL until
// SIGNAL is removed: as an application that reads its configuration does
// (the C library's fopen, sharing reading and writing but not deletion), or
// with "all" as a virus scanner or an indexer does (sharing everything).
//   hold_file.exe FILE SIGNAL [all]
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 64;
  const bool shareAll = argc == 4 && std::wcscmp(argv[3], L"all") == 0;
  std::FILE* held = shareAll ? nullptr : _wfopen(argv[1], L"rb");
  const HANDLE scanned =
      shareAll
          ? CreateFileW(argv[1], GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
          : INVALID_HANDLE_VALUE;
  if (held == nullptr && scanned == INVALID_HANDLE_VALUE) return 2;
  const HANDLE signal = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (signal == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(signal);
  // At most a minute, so that a test that dies leaves no reader behind.
  for (int i = 0;
       i < 600 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  if (held != nullptr) std::fclose(held);
  if (scanned != INVALID_HANDLE_VALUE) CloseHandle(scanned);
  return 0;
}
