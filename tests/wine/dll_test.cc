// The DLL's export against real files and the real registry, called as a
// host calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "example_table.h"
#include "export_table.h"
#include "host.h"
#include "row_name.h"

namespace addline::wintest {
namespace {

using test::RowName;

// --- The export itself ------------------------------------------------------

TEST(ExportTest, NameAndOrdinalOneAreTheSameFunction) {
  const Host& host = TheHost();
  ASSERT_NE(host.byName, nullptr);
  EXPECT_EQ(host.byOrdinal, host.byName);
  EXPECT_EQ(GetProcAddress(host.module, "_AddLineToConfFile"), nullptr);
  // The extended and wide forms and the Windows Installer custom actions
  // follow it, undecorated, and nothing else.
  const char* const others[] = {"AddLineToConfFileExA", "AddLineToConfFileW",
                                "AddLineToConfFileExW", "AddLineSchedule",
                                "AddLineExecute",       "AddLineRollback",
                                "AddLineCommit"};
  for (WORD ordinal = 2; ordinal <= 8; ++ordinal) {
    const char* name = others[ordinal - 2];
    const FARPROC byName = GetProcAddress(host.module, name);
    EXPECT_NE(byName, nullptr) << name;
    EXPECT_NE(byName, host.byName) << name;
    EXPECT_EQ(GetProcAddress(host.module, MAKEINTRESOURCEA(ordinal)), byName)
        << name;
    EXPECT_EQ(GetProcAddress(host.module, ("_" + std::string(name)).c_str()),
              nullptr)
        << name;
  }
  EXPECT_EQ(GetProcAddress(host.module, MAKEINTRESOURCEA(9)), nullptr);
  EXPECT_EQ(GetProcAddress(host.module, "AddLineSchedule@4"), nullptr);
}

TEST(ExportTest, RunsInTheExpectedCodePage) {
  // The double-byte cases below mean something only in the code page that
  // the run was started for.
  ASSERT_NE(TheHost().expectedCodePage, 0u) << "no --code-page given";
  EXPECT_EQ(GetACP(), TheHost().expectedCodePage);
}

TEST(ExportTest, VersionResourceTellsTheProjectVersion) {
  const std::string& path = TheHost().dllPath;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\",
                             reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(
      fixed->dwFileVersionMS,
      static_cast<DWORD>(ADDLINE_VERSION_MAJOR << 16 | ADDLINE_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS,
            static_cast<DWORD>(ADDLINE_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  char* text = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(),
                             "\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, ADDLINE_DESCRIPTION);
  ASSERT_TRUE(VerQueryValueA(data.data(),
                             "\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, ADDLINE_VERSION);
}

// --- Where the line goes, and the result codes -----------------------------

class ExampleTest : public ::testing::TestWithParam<test::Example> {};

TEST_P(ExampleTest, FileAfterwards) {
  const test::Example& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("example.ini");
  WriteFile(file, c.before);
  const Call call{.line = c.call.line,
                  .sectionBegin = c.call.sectionBegin,
                  .sectionEnd = c.call.sectionEnd,
                  .anchor = c.call.anchor,
                  .insertAfter = c.call.insertAfter,
                  .commentMarker = c.call.commentMarker};
  ASSERT_EQ(Insert(file.c_str(), call), c.result) << c.name;
  const std::string after = c.result == 0 ? c.after : c.before;
  EXPECT_EQ(Escaped(ReadFile(file)), Escaped(after)) << c.name;
  if (c.result == 0) {
    // Every success lengthens the file by the line and one line break.
    EXPECT_EQ(after.size(), std::string(c.before).size() +
                                std::string(c.call.line).size() + 2)
        << c.name;
  }
  EXPECT_FALSE(Exists(file + ".temp")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest,
                         ::testing::ValuesIn(test::kExamples),
                         RowName<test::Example>);

// The export's own cases: null and empty arguments, a missing file, the
// change log switched off by half its arguments, bytes of every kind.
enum class Target { kTheFile, kEmptyPath, kNullPath };

struct BehaviourCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file at all
  Call call;
  int result;
  const char* after;  // for result 0; every other result leaves the file
  Target target = Target::kTheFile;
};

const BehaviourCase kBehaviourCases[] = {
    {"null markers are empty",
     "a=1\r\n",
     {.sectionBegin = nullptr,
      .sectionEnd = nullptr,
      .anchor = nullptr,
      .insertAfter = true},
     0,
     "a=1\r\nnew=1\r\n"},
    {"log key without value: no log",
     "a=1\r\n",
     {.logKey = "Software"},
     0,
     "new=1\r\na=1\r\n"},
    {"log value without key: no log",
     "a=1\r\n",
     {.logValue = "v"},
     0,
     "new=1\r\na=1\r\n"},
    {"bytes above 127 and lone CR, LF kept",
     "\xE9=1\r\n\n\rb=\xFF\r\n",
     {.line = "\xC4=2", .anchor = "b=", .insertAfter = true},
     0,
     "\xE9=1\r\n\n\rb=\xFF\r\n\xC4=2\r\n"},
    {"missing file", std::nullopt, {}, 2, nullptr},
    {"empty line", "a=1\r\n", {.line = ""}, 1, nullptr},
    {"empty line, missing file", std::nullopt, {.line = ""}, 1, nullptr},
    {"null line", "a=1\r\n", {.line = nullptr}, 1, nullptr},
    {"null log key", "a=1\r\n", {.logKey = nullptr}, 1, nullptr},
    {"null log value", "a=1\r\n", {.logValue = nullptr}, 1, nullptr},
    {"null comment marker", "a=1\r\n", {.commentMarker = nullptr}, 1, nullptr},
    {"empty path", std::nullopt, {}, 1, nullptr, Target::kEmptyPath},
    {"null path", std::nullopt, {}, 1, nullptr, Target::kNullPath},
};

void PrintTo(const BehaviourCase& c, std::ostream* os) { *os << c.name; }

class BehaviourTest : public ::testing::TestWithParam<BehaviourCase> {};

TEST_P(BehaviourTest, FileAfterwards) {
  const BehaviourCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("example.ini");
  if (c.before) WriteFile(file, *c.before);
  const char* target = c.target == Target::kTheFile     ? file.c_str()
                       : c.target == Target::kEmptyPath ? ""
                                                        : nullptr;
  DWORD lastError = 0;
  ASSERT_EQ(Insert(target, c.call, &lastError), c.result) << c.name;
  if (c.result == 0) {
    EXPECT_EQ(Escaped(ReadFile(file)), Escaped(c.after)) << c.name;
    // Every success lengthens the file by the line and one line break.
    EXPECT_EQ(ReadFile(file).size(),
              c.before->size() + std::string(c.call.line).size() + 2)
        << c.name;
  } else if (c.before) {
    EXPECT_EQ(Escaped(ReadFile(file)), Escaped(*c.before)) << c.name;
  } else {
    EXPECT_FALSE(Exists(file)) << c.name << ": a file was created";
  }
  if (c.result == 2) {
    EXPECT_EQ(lastError, DWORD{ERROR_FILE_NOT_FOUND}) << c.name;
  }
  EXPECT_FALSE(Exists(file + ".temp")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, BehaviourTest,
                         ::testing::ValuesIn(kBehaviourCases),
                         RowName<BehaviourCase>);

// In code page 932 the byte 0x81 leads a two-byte character, so a "k" behind
// it is no match start and the reversed copy keeps the pair whole; with
// one-byte characters both are ordinary matches.
struct CodePageCase {
  const char* name;
  const char* before;
  Call call;
  const char* afterSingleByte;
  const char* after932;
};

const CodePageCase kCodePageCases[] = {
    {"forward search skips a trail byte (FindUncommented gives 6)",
     "\x81k=1\r\nk=2\r\n",
     {.anchor = "k=", .commentMarker = ""},
     "new=1\r\n\x81k=1\r\nk=2\r\n",
     "\x81k=1\r\nnew=1\r\nk=2\r\n"},
    {"backward search keeps the pair (FindLastUncommented gives 2)",
     "k=1\r\n\x81k=2\r\n",
     {.anchor = "k=", .insertAfter = true},
     "k=1\r\n\x81k=2\r\nnew=1\r\n",
     "k=1\r\nnew=1\r\n\x81k=2\r\n"},
    {"section begin skips a trail byte",
     "\x81k=1\r\nk=2\r\n",
     {.sectionBegin = "k="},
     "\x81k=1\r\nnew=1\r\nk=2\r\n",
     "\x81k=1\r\nk=2\r\nnew=1\r\n"},
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, FileAfterwards) {
  const CodePageCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("example.ini");
  WriteFile(file, c.before);
  ASSERT_EQ(Insert(file.c_str(), c.call), 0) << c.name;
  EXPECT_EQ(Escaped(ReadFile(file)),
            Escaped(GetACP() == 932 ? c.after932 : c.afterSingleByte))
      << c.name << " in code page " << GetACP();
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageTest,
                         ::testing::ValuesIn(kCodePageCases),
                         RowName<CodePageCase>);

// Only the lowest byte of the insertAfter slot counts.
class InsertAfterSlotTest : public ::testing::TestWithParam<test::SlotCase> {};

TEST_P(InsertAfterSlotTest, OnlyTheLowestByteIsRead) {
  const test::SlotCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("example.ini");
  WriteFile(file, "a=1\r\n");
  ASSERT_EQ(TheHost().AddLineInt()(file.c_str(), "new=1", "", "", "", "",
                                   c.slot, ";", ""),
            0);
  EXPECT_EQ(ReadFile(file), c.after ? "a=1\r\nnew=1\r\n" : "new=1\r\na=1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Slots, InsertAfterSlotTest,
                         ::testing::ValuesIn(test::kSlotCases),
                         RowName<test::SlotCase>);

// --- The change log in the registry ------------------------------------------

// The record of one call: five counted strings.
std::string Record(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) {
    const DWORD n = static_cast<DWORD>(field.size());
    for (int shift = 0; shift < 32; shift += 8) {
      out += static_cast<char>((n >> shift) & 0xFF);
    }
    out += field;
  }
  return out;
}

TEST(ChangeLogTest, WorkedRecordIsTheTwentyTwoBytes) {
  TempDir dir;
  TestKey key;
  // The path as the caller gave it, relative: "a" in the current directory.
  char previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  WriteFile("a", "");
  const int result = Insert("a", {.line = "b",
                                  .logKey = key.name().c_str(),
                                  .commentMarker = "",
                                  .logValue = "log"});
  const std::string content = ReadFile("a");
  const bool tempLeft = Exists("a.temp");
  SetCurrentDirectoryA(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(content, "b\r\n");
  EXPECT_FALSE(tempLeft);
  const auto value = key.Value("log");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->first, DWORD{REG_BINARY});
  EXPECT_EQ(Escaped(value->second),
            Escaped(Bytes("\x01\0\0\0a\x01\0\0\0b\0\0\0\0\0\0\0\0\0\0\0\0")));
}

struct ChangeLogCase {
  const char* name;
  std::optional<std::pair<DWORD, std::string>> existing;
  std::string kept;  // the bytes of the old value that stay in front
};

const ChangeLogCase kChangeLogCases[] = {
    {"missing value is created", std::nullopt, ""},
    {"empty binary value", std::make_pair(DWORD{REG_BINARY}, std::string()),
     ""},
    {"binary value grows at its end",
     std::make_pair(
         DWORD{REG_BINARY},
         Bytes("\x03\0\0\0old\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\xFF")),
     Bytes("\x03\0\0\0old\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\xFF")},
};

void PrintTo(const ChangeLogCase& c, std::ostream* os) { *os << c.name; }

class ChangeLogTest : public ::testing::TestWithParam<ChangeLogCase> {};

TEST_P(ChangeLogTest, ValueAfterwards) {
  const ChangeLogCase& c = GetParam();
  TempDir dir;
  TestKey key;
  if (c.existing)
    key.SetValue("Change Log", c.existing->first, c.existing->second);
  const std::string file = dir.File("setup.ini");
  WriteFile(file, "[a]\r\nx=1\r\n[b]\r\n");
  const Call call{.line = "\xE9t\xE9=1",
                  .logKey = key.name().c_str(),
                  .sectionBegin = "[a]",
                  .sectionEnd = "[b]",
                  .anchor = "x=",
                  .commentMarker = "\xA7",
                  .logValue = "Change Log"};
  ASSERT_EQ(Insert(file.c_str(), call), 0) << c.name;
  const std::string record = Record({file, call.line, call.sectionBegin,
                                     call.sectionEnd, call.commentMarker});
  auto value = key.Value("Change Log");
  ASSERT_TRUE(value.has_value()) << c.name;
  EXPECT_EQ(value->first, DWORD{REG_BINARY}) << c.name;
  EXPECT_EQ(Escaped(value->second), Escaped(c.kept + record)) << c.name;
  // A second identical call appends an identical record.
  ASSERT_EQ(Insert(file.c_str(), call), 0) << c.name;
  value = key.Value("Change Log");
  EXPECT_EQ(Escaped(value->second), Escaped(c.kept + record + record))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeLogTest,
                         ::testing::ValuesIn(kChangeLogCases),
                         RowName<ChangeLogCase>);

// The record is prepared before the file is replaced: a key that does not
// exist stops the call first.
TEST(ChangeLogFailureTest, MissingKeyGivesSixWithTheFileAsItWas) {
  TempDir dir;
  const std::string file = dir.File("setup.ini");
  WriteFile(file, "a=1\r\n");
  const std::string missing = "Software\\addline-tests\\no such key " +
                              std::to_string(GetCurrentProcessId());
  DWORD lastError = 0;
  ASSERT_EQ(Insert(file.c_str(), {.logKey = missing.c_str(), .logValue = "log"},
                   &lastError),
            6);
  EXPECT_EQ(lastError, DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(ReadFile(file), "a=1\r\n");
  EXPECT_FALSE(MachineKeyExists(missing)) << "the key was created";
}

// --- Files in use, read-only files, leftovers --------------------------------

class FileTest : public ::testing::Test {
 protected:
  const std::string kBefore = "a=1\r\n";
  TempDir dir_;
  const std::string file_ = dir_.File("setup.ini");
  const std::string temp_ = file_ + ".temp";

  void SetUp() override { WriteFile(file_, kBefore); }
};

// Another program that has the file open during the call. One that only
// reads and shares everything (a virus scanner, an indexer, the application
// itself) does not keep the call from its work, and reads the old content
// whole through its handle. One that keeps the replacement off (a reader
// that does not share the file's deletion) or the load (one that shares
// nothing, a writer) is waited for, a bounded time; then the call gives up
// and the file, with what a writer wrote through its handle, is as that
// program left it.
struct HolderCase {
  const char* name;
  DWORD access;
  DWORD share;
  int result;
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const HolderCase kHolderCases[] = {
    {"ReaderSharingEverything", GENERIC_READ, kShareAll, 0},
    {"ReaderSharingReadingAndWriting", GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, 3},
    {"ReaderSharingNothing", GENERIC_READ, 0, 2},
    {"WriterSharingEverything", GENERIC_WRITE, kShareAll, 2},
    {"AppenderSharingReading", FILE_APPEND_DATA, FILE_SHARE_READ, 2},
};

class HeldFileTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(HeldFileTest, ReadersAreToleratedOthersWaitedForAndKept) {
  const HolderCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("app.ini");
  std::string before;
  for (int i = 0; i < 200; ++i) before += "k" + std::to_string(i) + "=1\r\n";
  WriteFile(file, before);
  const HANDLE other =
      CreateFileA(file.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const bool reads = (c.access & GENERIC_READ) != 0;
  // A reader half-way through the file when the call starts.
  std::string seen(before.size() / 2, '\0');
  DWORD got = 0;
  if (reads) {
    ASSERT_TRUE(::ReadFile(other, seen.data(), static_cast<DWORD>(seen.size()),
                           &got, nullptr));
  }
  DWORD lastError = 0;
  const int result = Insert(file.c_str(), {}, &lastError);
  const std::string written = "w=1\r\n";
  if (reads) {
    char rest[8192];
    DWORD more = 0;
    ASSERT_TRUE(::ReadFile(other, rest, sizeof rest, &more, nullptr));
    seen.append(rest, more);
    EXPECT_EQ(seen, before) << "what the reader read through its handle";
  } else {
    SetFilePointer(other, 0, nullptr, FILE_END);
    DWORD done = 0;
    EXPECT_TRUE(::WriteFile(other, written.data(),
                            static_cast<DWORD>(written.size()), &done,
                            nullptr));
  }
  CloseHandle(other);
  EXPECT_EQ(result, c.result);
  if (c.result != 0) {
    EXPECT_EQ(lastError, DWORD{ERROR_SHARING_VIOLATION});
  }
  const std::string after = c.result == 0 ? "new=1\r\n" + before
                            : reads       ? before
                                          : before + written;
  EXPECT_EQ(Escaped(ReadFile(file)), Escaped(after));
  EXPECT_EQ(NamesIn(dir), std::set<std::string>{"app.ini"});
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldFileTest,
                         ::testing::ValuesIn(kHolderCases),
                         RowName<HolderCase>);

DWORD WINAPI CloseAfterAMoment(void* handle) {
  Sleep(300);
  CloseHandle(static_cast<HANDLE>(handle));
  return 0;
}

// A program that looks at the file for a moment without sharing anything
// (a scanner) is waited out: the call goes through once it lets go.
TEST(ScannerTest, HolderThatLetsGoInTimeIsWaitedFor) {
  TempDir dir;
  const std::string file = dir.File("app.ini");
  WriteFile(file, "a=1\r\n");
  const HANDLE other =
      CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const HANDLE closer =
      CreateThread(nullptr, 0, &CloseAfterAMoment, other, 0, nullptr);
  ASSERT_NE(closer, nullptr);
  EXPECT_EQ(Insert(file.c_str(), {}), 0);
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);
  EXPECT_EQ(ReadFile(file), "new=1\r\na=1\r\n");
}

TEST_F(FileTest, DirectoryGivesTwo) {
  const std::string directory = dir_.File("conf.d");
  ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr));
  EXPECT_EQ(Insert(directory.c_str(), {}), 2);
  EXPECT_FALSE(Exists(directory + ".temp"));
}

TEST_F(FileTest, ReadOnlyFileGivesThreeAndStaysAsItWas) {
  ASSERT_TRUE(SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  DWORD lastError = 0;
  EXPECT_EQ(Insert(file_.c_str(), {}, &lastError), 3);
  EXPECT_EQ(lastError, DWORD{ERROR_ACCESS_DENIED});
  EXPECT_EQ(ReadFile(file_), kBefore);
  EXPECT_NE(GetFileAttributesA(file_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(Exists(temp_));
}

// Whatever is at the temporary file's first name (a leftover of a killed
// call, a user's own file, a directory, a second name of another file, a
// file held open) is nobody's to reuse or delete: the call takes another
// name beside it and succeeds, and the thing stays exactly as it was.
TEST_F(FileTest, AnythingAtTheTemporaryNameIsLeftAsItIs) {
  const std::string victim = dir_.File("victim.txt");
  const struct {
    const char* name;
    bool (*plant)(const std::string& temp, const std::string& victim);
    const char* kept;  // what reading the temporary name gives after
  } cases[] = {
      {"plain file",
       [](const std::string& t, const std::string&) {
         WriteFile(t, std::string(4096, 'x'));
         return true;
       },
       nullptr},
      {"directory",
       [](const std::string& t, const std::string&) {
         if (!CreateDirectoryA(t.c_str(), nullptr)) return false;
         WriteFile(t + "\\inside", "kept");
         return true;
       },
       nullptr},
      {"second name of another file",
       [](const std::string& t, const std::string& v) {
         WriteFile(v, "precious");
         return CreateHardLinkA(t.c_str(), v.c_str(), nullptr) != 0;
       },
       "precious"},
  };
  for (const auto& c : cases) {
    WriteFile(file_, kBefore);
    ASSERT_TRUE(c.plant(temp_, victim)) << c.name;
    const bool directory =
        (GetFileAttributesA(temp_.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string before =
        directory ? ReadFile(temp_ + "\\inside") : ReadFile(temp_);
    EXPECT_EQ(Insert(file_.c_str(), {}), 0) << c.name;
    EXPECT_EQ(ReadFile(file_), "new=1\r\na=1\r\n") << c.name;
    EXPECT_EQ(directory ? ReadFile(temp_ + "\\inside") : ReadFile(temp_),
              before)
        << c.name;
    if (c.kept != nullptr) {
      EXPECT_EQ(ReadFile(victim), c.kept) << c.name;
    }
    if (directory) {
      DeleteFileA((temp_ + "\\inside").c_str());
      RemoveDirectoryA(temp_.c_str());
    } else {
      DeleteFileA(temp_.c_str());
    }
  }
}

TEST_F(FileTest, LeftoverHeldOpenKeepsItsContent) {
  WriteFile(temp_, "in use");
  const HANDLE other =
      CreateFileA(temp_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const int result = Insert(file_.c_str(), {});
  CloseHandle(other);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(file_), "new=1\r\na=1\r\n");
  EXPECT_EQ(ReadFile(temp_), "in use");
}

// --- Handles ----------------------------------------------------------------

// The value of a handle made and closed at once. Windows and Wine hand out
// the lowest free slot, so a handle that a call forgot to close moves it up.
// (GetProcessHandleCount is a stub under Wine.)
uintptr_t NextHandleValue() {
  const HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(probe);
  return reinterpret_cast<uintptr_t>(probe);
}

TEST(HandleTest, NoHandleOutlivesTenThousandCalls) {
  TempDir dir;
  TestKey key;
  const std::string file = dir.File("handles.ini");
  const std::string missingKey = key.name() + "\\missing";
  // Every path that opens something: success with and without a change log,
  // a missing file, a missing section, a file held by another program, a
  // missing key, a read-only file.
  const Call calls[] = {
      {},
      {.logKey = key.name().c_str(), .logValue = "log"},
      {.sectionBegin = "[nowhere]"},
      {.sectionEnd = "[nowhere]"},
      {.logKey = missingKey.c_str(), .logValue = "log"},
  };
  WriteFile(file, "a=1\r\n");
  ASSERT_EQ(Insert(file.c_str(), {}), 0);
  const uintptr_t before = NextHandleValue();
  int counts[7] = {};
  for (int i = 0; i < 10000; ++i) {
    if (i % 50 == 0) WriteFile(file, "a=1\r\n");  // keeps the file small
    const int kind = i % 8;
    int result;
    if (kind < 5) {
      result = Insert(file.c_str(), calls[kind]);
    } else if (kind == 5) {
      result = Insert(dir.File("missing.ini").c_str(), {});
    } else if (kind == 6) {
      // A program that shares nothing is waited for, a bounded time; a few
      // calls are enough to show that the wait keeps nothing open.
      const bool held = i % 2000 == 6;
      const HANDLE other = held
                               ? CreateFileA(file.c_str(), GENERIC_READ, 0,
                                             nullptr, OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE;
      result = Insert(file.c_str(), {});
      if (held) CloseHandle(other);
    } else {
      SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
      result = Insert(file.c_str(), {});
      SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    ASSERT_GE(result, 0) << "call " << i;
    ASSERT_LE(result, 6) << "call " << i;
    ++counts[result];
  }
  EXPECT_EQ(NextHandleValue(), before);
  for (int code : {0, 2, 3, 4, 5, 6}) {
    EXPECT_GT(counts[code], 0) << "no call ended with " << code;
  }
}

}  // namespace
}  // namespace addline::wintest
