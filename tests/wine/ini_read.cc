// Prints the value of KEY in SECTION of FILE as Windows' own INI reader
// (GetPrivateProfileStringW) reads it, in UTF-8, or "<missing>"; for the
// shell tests of the tool's --ini.
//   ini_read.exe FILE SECTION KEY
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring Wide(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: ini_read FILE SECTION KEY\n", stderr);
    return 64;
  }
  wchar_t value[1024] = {};
  GetPrivateProfileStringW(Wide(argv[2]).c_str(), Wide(argv[3]).c_str(),
                           L"<missing>", value, 1024, Wide(argv[1]).c_str());
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, nullptr,
                      nullptr);
  std::printf("%s\n", utf8);
  return 0;
}
