// Env::RunProgram on Windows: CreateProcessW with the command line that
// the C run time splits back into `argv`.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace addline {
namespace {

// `text`, UTF-8, as UTF-16; false when it is no UTF-8.
bool Wide(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), wide->data(),
                             n) == n;
}

// Appends `arg` as CommandLineToArgvW and the C run time read it back: in
// quotes where it holds blanks or quotes (or is empty), the backslashes in
// front of a quote doubled.
void AppendArgument(const std::wstring& arg, std::wstring* line) {
  if (!line->empty()) *line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(2 * backslashes, L'\\');
  *line += L'"';
}

}  // namespace

SysError Env::RunProgram(const std::vector<std::string>& argv,
                         int passedDescriptor, int* exitStatus) {
  *exitStatus = 0;
  if (argv.empty() || argv[0].empty() || passedDescriptor != -1) {
    return ERROR_INVALID_PARAMETER;
  }
  std::wstring line;
  for (const std::string& arg : argv) {
    std::wstring wide;
    if (!Wide(arg, &wide)) return ERROR_NO_UNICODE_TRANSLATION;
    AppendArgument(wide, &line);
  }
  // The program reads nothing, and writes where the caller's messages go.
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE input =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  HANDLE output = nullptr;
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE) {
    DuplicateHandle(GetCurrentProcess(), errors, GetCurrentProcess(), &output,
                    0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process);
  const SysError error = started ? 0 : static_cast<SysError>(GetLastError());
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != nullptr) CloseHandle(output);
  if (!started) return error != 0 ? error : ERROR_GEN_FAILURE;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  *exitStatus = static_cast<int>(code);
  return 0;
}

}  // namespace addline
