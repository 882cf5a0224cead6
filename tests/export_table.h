// The export's own tables, one for every host of the library: the shared
// library called through dlopen and the DLL under Wine run the same rows.
// What a failure leaves in errno or GetLastError() differs between the two;
// each suite maps the row's result code to its own error.
#ifndef ADDLINE_TESTS_EXPORT_TABLE_H_
#define ADDLINE_TESTS_EXPORT_TABLE_H_

#include <ostream>
#include <string_view>

#include "addline.h"
#include "row_name.h"

namespace addline::test {

using namespace std::string_view_literals;

// The insertAfter slot as a host that pushes a full int fills it: only its
// lowest byte counts, and any byte but 0 means after.
struct SlotCase {
  const char* name;
  int slot;
  bool after;
};

inline void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

inline constexpr SlotCase kSlotCases[] = {
    {"Zero", 0, false},         {"One", 1, true},
    {"Two", 2, true},           {"Bit8", 256, false},
    {"Bit8AndOne", 257, true},  {"Bit8AndTwo", 0x102, true},
    {"MinusBit8", -256, false}, {"HighByteOnly", 0x7F00, false},
};

// The change log of a row: none, a key that does not exist, or a key that
// does (each host names its own).
enum class LogKey { kNone, kMissing, kExisting };

// One call of the extended export on a small file with the line new=1 and
// the semicolon as comment marker, and what it must give. A failure leaves
// the error of its result code and the file as it was: the record is
// prepared before the file is replaced, with or without ADDLINE_LOG_FIRST.
// The files may hold NUL bytes.
struct FlagCase {
  const char* name;
  unsigned flags;
  std::string_view before;
  const char* begin;
  const char* end;
  unsigned char after;
  LogKey log;
  int result;
  std::string_view expected;  // the file afterwards
};

inline void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

inline constexpr char kValueFile[] =
    "[Notes]\r\ntext=see [General] below\r\n[General]\r\nname=demo\r\n";
inline constexpr char kTwoSections[] = "[A]\r\na=1\r\n[B]\r\nb=1\r\n";

inline constexpr FlagCase kFlagCases[] = {
    {"MarkerInAValueWithoutLineStart", 0, kValueFile, "[General]", "", 0,
     LogKey::kNone, ADDLINE_OK,
     "[Notes]\r\ntext=see [General] below\r\nnew=1\r\n[General]\r\n"
     "name=demo\r\n"},
    {"MarkerInAValueSkippedAtLineStart", ADDLINE_AT_LINE_START, kValueFile,
     "[General]", "", 0, LogKey::kNone, ADDLINE_OK,
     "[Notes]\r\ntext=see [General] below\r\n[General]\r\nnew=1\r\n"
     "name=demo\r\n"},
    {"CaseDiffersWithoutIgnoreCase", 0, "[General]\r\na=1\r\n", "[general]", "",
     0, LogKey::kNone, ADDLINE_NO_SECTION_BEGIN, "[General]\r\na=1\r\n"},
    {"CaseDiffersWithIgnoreCase", ADDLINE_IGNORE_CASE, "[General]\r\na=1\r\n",
     "[general]", "", 0, LogKey::kNone, ADDLINE_OK,
     "[General]\r\nnew=1\r\na=1\r\n"},
    {"SecondSectionOtherCase", 0, kTwoSections, "[b]", "", 0, LogKey::kNone,
     ADDLINE_NO_SECTION_BEGIN, kTwoSections},
    {"SecondSectionOtherCaseIgnored", ADDLINE_IGNORE_CASE, kTwoSections, "[b]",
     "", 0, LogKey::kNone, ADDLINE_OK, "[A]\r\na=1\r\n[B]\r\nnew=1\r\nb=1\r\n"},
    {"LastSectionWithoutEndOptional", 0, kTwoSections, "[B]", "[", 1,
     LogKey::kNone, ADDLINE_NO_SECTION_END, kTwoSections},
    {"LastSectionWithEndOptional", ADDLINE_END_OPTIONAL, kTwoSections, "[B]",
     "[", 1, LogKey::kNone, ADDLINE_OK,
     "[A]\r\na=1\r\n[B]\r\nb=1\r\nnew=1\r\n"},
    {"EndOptionalStillEndsAtAnEndMarker", ADDLINE_END_OPTIONAL, kTwoSections,
     "[A]", "[", 1, LogKey::kNone, ADDLINE_OK,
     "[A]\r\na=1\r\nnew=1\r\n[B]\r\nb=1\r\n"},
    {"LineThereAlreadyWithoutOnce", 0, "[A]\r\nnew=1\r\n", "[A]", "", 1,
     LogKey::kNone, ADDLINE_OK, "[A]\r\nnew=1\r\nnew=1\r\n"},
    {"LineThereAlreadyWithOnce", ADDLINE_ONCE, "[A]\r\nnew=1\r\n", "[A]", "", 1,
     LogKey::kNone, ADDLINE_OK, "[A]\r\nnew=1\r\n"},
    {"OnceLogsNothingForALineThere", ADDLINE_ONCE, "[A]\r\nnew=1\r\n", "[A]",
     "", 1, LogKey::kMissing, ADDLINE_OK, "[A]\r\nnew=1\r\n"},
    {"OnceLooksOnlyInTheSection", ADDLINE_ONCE, "[A]\r\nnew=1\r\n[B]\r\n",
     "[B]", "", 1, LogKey::kNone, ADDLINE_OK,
     "[A]\r\nnew=1\r\n[B]\r\nnew=1\r\n"},
    {"OnceSkipsACommentedOutCopy", ADDLINE_ONCE, "[A]\r\n;new=1\r\n", "[A]", "",
     1, LogKey::kNone, ADDLINE_OK, "[A]\r\n;new=1\r\nnew=1\r\n"},
    // A file of LF lines is read by its lines, with or without
    // ADDLINE_EOL_AUTO; one with a CR LF, or with no line break at all,
    // keeps CR LF lines unless ADDLINE_EOL_AUTO says otherwise.
    {"LfFileWithoutEolAuto", 0, "[A]\na=1\n[B]\nb=1\n", "[A]", "[B]", 1,
     LogKey::kNone, ADDLINE_OK, "[A]\na=1\nnew=1\n[B]\nb=1\n"},
    {"LfFileWithEolAuto", ADDLINE_EOL_AUTO, "[A]\na=1\n[B]\nb=1\n", "[A]",
     "[B]", 1, LogKey::kNone, ADDLINE_OK, "[A]\na=1\nnew=1\n[B]\nb=1\n"},
    {"LfIniFileWithEndOptional", ADDLINE_END_OPTIONAL, "[A]\na=1\n[B]\nb=1\n",
     "[A]", "[", 1, LogKey::kNone, ADDLINE_OK, "[A]\na=1\nnew=1\n[B]\nb=1\n"},
    {"LfIniLastSectionWithEndOptional", ADDLINE_END_OPTIONAL,
     "[A]\na=1\n[B]\nb=1", "[B]", "[", 1, LogKey::kNone, ADDLINE_OK,
     "[A]\na=1\n[B]\nb=1\nnew=1"},
    {"LfFileWithoutEndOptional", 0, "[A]\na=1\n[B]\nb=1\n", "[B]", "[", 1,
     LogKey::kNone, ADDLINE_NO_SECTION_END, "[A]\na=1\n[B]\nb=1\n"},
    {"MixedFileKeepsCrLfLines", 0, "[A]\r\na=1\n[B]\r\nb=1\r\n", "[A]", "[B]",
     1, LogKey::kNone, ADDLINE_OK, "[A]\r\nnew=1\r\na=1\n[B]\r\nb=1\r\n"},
    {"FileWithoutLineBreaksGetsCrLf", 0, "a=1", "", "", 1, LogKey::kNone,
     ADDLINE_OK, "a=1\r\nnew=1"},
    {"CrLfFileWithEolAuto", ADDLINE_EOL_AUTO, "[A]\r\na=1\r\n", "[A]", "", 1,
     LogKey::kNone, ADDLINE_OK, "[A]\r\na=1\r\nnew=1\r\n"},
    // Nothing behind a NUL byte is seen, yet the line stays in the section
    // that the begin marker starts.
    {"NulHidesTheEndMarker", 0, "[A]\r\na=1\r\nb=2\0x\r\n[B]\r\n"sv, "[A]",
     "[B]", 1, LogKey::kNone, ADDLINE_NO_SECTION_END,
     "[A]\r\na=1\r\nb=2\0x\r\n[B]\r\n"sv},
    {"NulHidesTheOptionalEndMarker", ADDLINE_END_OPTIONAL,
     "[A]\r\na=1\r\nb=2\0x\r\n[B]\r\nb=1\r\n"sv, "[A]", "[", 1, LogKey::kNone,
     ADDLINE_OK, "[A]\r\na=1\r\nnew=1\r\nb=2\0x\r\n[B]\r\nb=1\r\n"sv},
    {"NulOnTheSectionsFirstLine", ADDLINE_END_OPTIONAL,
     "[A]\r\nb=2\0x\r\n[B]\r\nb=1\r\n"sv, "[A]", "[", 1, LogKey::kNone,
     ADDLINE_OK, "[A]\r\nnew=1\r\nb=2\0x\r\n[B]\r\nb=1\r\n"sv},
    {"NulOnTheBeginLine", 0, "[A]\0x\r\na=1\r\n[B]\r\n"sv, "[A]", "[B]", 1,
     LogKey::kNone, ADDLINE_OK, "[A]\0x\r\na=1\r\nnew=1\r\n[B]\r\n"sv},
    {"NulOnTheBeginLineWithEndOptional", ADDLINE_END_OPTIONAL,
     "[A]\0x\r\na=1\r\n[B]\r\nb=1\r\n"sv, "[A]", "[", 1, LogKey::kNone,
     ADDLINE_OK, "[A]\0x\r\na=1\r\nnew=1\r\n[B]\r\nb=1\r\n"sv},
    {"NulInAnLfIniFile", ADDLINE_END_OPTIONAL, "[A]\na=1\0\n[B]\nb=1\n"sv,
     "[A]", "[", 1, LogKey::kNone, ADDLINE_OK,
     "[A]\nnew=1\na=1\0\n[B]\nb=1\n"sv},
    {"Utf8FlagWithAnAsciiLine", ADDLINE_UTF8, "a=1\r\n", "", "", 0,
     LogKey::kNone, ADDLINE_OK, "new=1\r\na=1\r\n"},
    {"AllMatchFlagsTogether",
     ADDLINE_AT_LINE_START | ADDLINE_IGNORE_CASE | ADDLINE_END_OPTIONAL |
         ADDLINE_EOL_AUTO,
     "x=[b]\n[A]\na=1\n  [b]\nb=1\n", "[B]", "[", 1, LogKey::kNone, ADDLINE_OK,
     "x=[b]\n[A]\na=1\n  [b]\nb=1\nnew=1\n"},
    {"MissingLogKeyLeavesTheFile", 0, "a=1\r\n", "", "", 0, LogKey::kMissing,
     ADDLINE_LOG_FAILED, "a=1\r\n"},
    {"MissingLogKeyLeavesTheSection", 0, "[A]\r\na=1\r\n", "[A]", "", 1,
     LogKey::kMissing, ADDLINE_LOG_FAILED, "[A]\r\na=1\r\n"},
    {"MissingLogKeyLeavesTheFileWithLogFirst", ADDLINE_LOG_FIRST, "a=1\r\n", "",
     "", 0, LogKey::kMissing, ADDLINE_LOG_FAILED, "a=1\r\n"},
    {"MissingLogKeyLeavesTheSectionWithLogFirst", ADDLINE_LOG_FIRST,
     "[A]\r\na=1\r\n", "[A]", "", 1, LogKey::kMissing, ADDLINE_LOG_FAILED,
     "[A]\r\na=1\r\n"},
    {"ExistingLogKeyWithLogFirstLogs", ADDLINE_LOG_FIRST, "a=1\r\n", "", "", 0,
     LogKey::kExisting, ADDLINE_OK, "new=1\r\na=1\r\n"},
    {"ExistingLogKeyWithLogFirstLogsTheSection", ADDLINE_LOG_FIRST,
     "[A]\r\na=1\r\n", "[A]", "", 1, LogKey::kExisting, ADDLINE_OK,
     "[A]\r\na=1\r\nnew=1\r\n"},
    {"UnknownFlagBit", 0x80, "a=1\r\n", "", "", 0, LogKey::kNone,
     ADDLINE_BAD_ARGUMENT, "a=1\r\n"},
    {"HighFlagBit", 0x80000000u | ADDLINE_ONCE, "a=1\r\n", "", "", 0,
     LogKey::kNone, ADDLINE_BAD_ARGUMENT, "a=1\r\n"},
    {"InsertAfterTwo", 0, "a=1\r\n", "", "", 2, LogKey::kNone,
     ADDLINE_BAD_ARGUMENT, "a=1\r\n"},
    {"InsertAfterAllOnes", 0, "a=1\r\n", "", "", 0xFF, LogKey::kNone,
     ADDLINE_BAD_ARGUMENT, "a=1\r\n"},
};

// A way to make a call fail, on the file [A]\r\na=1\r\n unless it names
// another target.
enum class Failure {
  kEmptyLine,
  kLineWithCr,
  kLineWithLf,
  kNullFile,
  kMissingFile,
  kDirectory,
  kNoSectionBegin,
  kNoSectionEnd,
  kMissingLogKey,
};

struct FailureCase {
  const char* name;
  Failure failure;
  int result;
};

inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Every failure leaves an error that tells why, also where the call found
// the reason itself.
inline constexpr FailureCase kFailureCases[] = {
    {"EmptyLine", Failure::kEmptyLine, ADDLINE_BAD_ARGUMENT},
    {"LineWithCr", Failure::kLineWithCr, ADDLINE_BAD_ARGUMENT},
    {"LineWithLf", Failure::kLineWithLf, ADDLINE_BAD_ARGUMENT},
    {"NullFile", Failure::kNullFile, ADDLINE_BAD_ARGUMENT},
    {"MissingFile", Failure::kMissingFile, ADDLINE_READ_FAILED},
    {"Directory", Failure::kDirectory, ADDLINE_READ_FAILED},
    {"NoSectionBegin", Failure::kNoSectionBegin, ADDLINE_NO_SECTION_BEGIN},
    {"NoSectionEnd", Failure::kNoSectionEnd, ADDLINE_NO_SECTION_END},
    {"MissingLogKey", Failure::kMissingLogKey, ADDLINE_LOG_FAILED},
};

}  // namespace addline::test

#endif  // ADDLINE_TESTS_EXPORT_TABLE_H_
