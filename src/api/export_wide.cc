// The exports of the UTF-16 interface, on Windows. Every string is turned
// into UTF-8, the form that the flows take paths, key paths and value names
// in; the line and the markers go on as the caller's UTF-8 text, which the
// insertion converts into the file's encoding.
#include <string>

#include "addline.h"
#include "api/call_flags.h"
#include "api/export_call.h"
#include "api/file_encoding.h"
#include "api/insertion.h"
#include "api/utf16.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "the wide exports take UTF-16 strings");

namespace addline {
namespace {

// The UTF-8 form of one argument; a null pointer stays null.
class Utf8Argument {
 public:
  // False for a string that is not well-formed UTF-16.
  bool Convert(const wchar_t* text) {
    if (text == nullptr) return true;
    null_ = false;
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text), &utf8_);
  }
  const char* get() const { return null_ ? nullptr : utf8_.c_str(); }

 private:
  bool null_ = true;
  std::string utf8_;
};

int InsertWide(const wchar_t* confFile, const wchar_t* line,
               const wchar_t* logKey, const wchar_t* sectionBegin,
               const wchar_t* sectionEnd, const wchar_t* anchor,
               unsigned char insertAfter, const wchar_t* commentMarker,
               const wchar_t* logValue, unsigned flags) {
  EditOptions options;
  if (!ExtendedOptions(insertAfter, flags, &options)) return RefuseArguments();
  Utf8Argument arguments[8];
  const wchar_t* const given[8] = {confFile,      line,       logKey,
                                   sectionBegin,  sectionEnd, anchor,
                                   commentMarker, logValue};
  try {
    for (int i = 0; i < 8; ++i) {
      if (!arguments[i].Convert(given[i])) return RefuseArguments();
    }
  } catch (...) {
    Env& env = *Env::Default();
    env.SetLastError(env.ErrorCode(ErrorKind::kOutOfMemory));
    return ADDLINE_BAD_ARGUMENT;
  }
  InsertRequest request{
      arguments[0].get(), arguments[1].get(), arguments[2].get(),
      arguments[3].get(), arguments[4].get(), arguments[5].get(),
      insertAfter != 0,   arguments[6].get(), arguments[7].get()};
  request.wideCaller = true;
  // The caller's text is UTF-8 now; a file without a byte-order mark is
  // still in the ANSI code page, so it is converted into that, strictly,
  // unless ADDLINE_UTF8 says that such a file is UTF-8.
  if (options.unmarkedCodePage == 0) {
    options.unmarkedCodePage = LoadedAnsiCodePage().number();
  }
  return RunExportedInsert(request, options,
                           CodePage::FromNumber(kUtf8CodePage));
}

}  // namespace
}  // namespace addline

extern "C" ADDLINE_API int ADDLINE_CALL AddLineToConfFileW(
    const wchar_t* confFile, const wchar_t* line, const wchar_t* logKey,
    const wchar_t* sectionBegin, const wchar_t* sectionEnd,
    const wchar_t* anchor, unsigned char insertAfter,
    const wchar_t* commentMarker, const wchar_t* logValue) {
  return addline::InsertWide(confFile, line, logKey, sectionBegin, sectionEnd,
                             anchor, insertAfter, commentMarker, logValue, 0);
}

extern "C" ADDLINE_API int ADDLINE_CALL AddLineToConfFileExW(
    const wchar_t* confFile, const wchar_t* line, const wchar_t* logKey,
    const wchar_t* sectionBegin, const wchar_t* sectionEnd,
    const wchar_t* anchor, unsigned char insertAfter,
    const wchar_t* commentMarker, const wchar_t* logValue, unsigned int flags) {
  return addline::InsertWide(confFile, line, logKey, sectionBegin, sectionEnd,
                             anchor, insertAfter, commentMarker, logValue,
                             flags);
}
