// Holds a file open for reading, as an application that reads its
// configuration does (the C library's fopen: sharing reading and writing),
// from the moment it has made SIGNAL until SIGNAL is removed.
//   hold_file.exe FILE SIGNAL
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  std::FILE* held = _wfopen(argv[1], L"rb");
  if (held == nullptr) return 2;
  const HANDLE signal = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (signal == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(signal);
  // At most a minute, so that a test that dies leaves no reader behind.
  for (int i = 0;
       i < 600 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  std::fclose(held);
  return 0;
}
