// Custom actions for the Windows Installer tests: deferred steps that fail,
// so that the installation or uninstallation rolls back after addline's
// actions have run, and what they do first. What they need comes in the
// environment, which the installer's processes inherit.
#include <windows.h>
// After windows.h, which it builds on.
#include <msi.h>

#include <string>

extern "C" UINT __stdcall FailInstallation(MSIHANDLE /*install*/) {
  return ERROR_INSTALL_FAILURE;
}

// Starts a reader of a file that is still reading it when the rollback
// runs, and fails: the command line of the reader (hold_file.exe FILE
// SIGNAL) and its SIGNAL are ADDLINE_TEST_READER and
// ADDLINE_TEST_READER_SIGNAL.
extern "C" UINT __stdcall StartReaderAndFail(MSIHANDLE /*install*/) {
  wchar_t command[4096];
  wchar_t signal[MAX_PATH];
  if (GetEnvironmentVariableW(L"ADDLINE_TEST_READER", command, 4096) == 0 ||
      GetEnvironmentVariableW(L"ADDLINE_TEST_READER_SIGNAL", signal,
                              MAX_PATH) == 0) {
    return ERROR_INSTALL_FAILURE;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0;
         i < 100 && GetFileAttributesW(signal) == INVALID_FILE_ATTRIBUTES;
         ++i) {
      Sleep(100);
    }
  }
  return ERROR_INSTALL_FAILURE;
}

// Writes a value through the Windows INI API, as a later IniFile row or the
// application would, into each file of ADDLINE_TEST_INI (paths separated
// by "|"), and fails.
extern "C" UINT __stdcall WriteIniAndFail(MSIHANDLE /*install*/) {
  wchar_t files[4096];
  const DWORD size = GetEnvironmentVariableW(L"ADDLINE_TEST_INI", files, 4096);
  if (size == 0 || size >= 4096) return ERROR_INSTALL_FAILURE;
  std::wstring list(files, size);
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(L'|', start);
    if (end == std::wstring::npos) end = list.size();
    const std::wstring file = list.substr(start, end - start);
    WritePrivateProfileStringW(L"Paths", L"lib", L"C:\\lib", file.c_str());
    start = end + 1;
  }
  return ERROR_INSTALL_FAILURE;
}
