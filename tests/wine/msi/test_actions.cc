// A custom action for the Windows Installer tests: a deferred step that
// fails, so that the installation or uninstallation rolls back after
// addline's actions have run.
#include <windows.h>
// After windows.h, which it builds on.
#include <msi.h>

extern "C" UINT __stdcall FailInstallation(MSIHANDLE /*install*/) {
  return ERROR_INSTALL_FAILURE;
}
