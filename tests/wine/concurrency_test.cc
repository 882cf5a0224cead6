// Many calls at once under Wine: real processes inserting into one file and
// appending to one change-log value, calls that find the file in use under
// any of its names, holders that die, and what the replaced file keeps of
// the old one (its attributes and its DACL).
//
// The program is its own worker: started with --worker it runs one call and
// exits, so that the tests can start many processes that call the DLL at
// the same moment.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/insertion.h"
#include "fault_env.h"
#include "host.h"
#include "platform/env.h"
#include "store/change_log.h"
#include "store/change_log_reader.h"
#include "win_util.h"

namespace addline::wintest {
namespace {

std::string selfPath;

// How long a test waits for its workers before it calls them hung.
constexpr DWORD kWorkerTimeoutMs = 120000;

// A value name with bytes above 127 in the run's code page (in code page
// 932 a double-byte name). File names stay ASCII: Wine maps them to Unix
// names through the locale, which a build machine need not have.
std::string ValueName() {
  return GetACP() == 932 ? "\x83\x8d\x83\x4f" : "log\xe9";
}

std::string Quoted(const std::string& argument) {
  return "\"" + argument + "\"";
}

// Starts this program with --worker and `arguments`.
PROCESS_INFORMATION StartWorker(const std::vector<std::string>& arguments) {
  std::string commandLine = Quoted(selfPath) + " --worker";
  for (const std::string& argument : arguments) {
    commandLine += " " + Quoted(argument);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(selfPath.c_str(), commandLine.data(), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("CreateProcessA " + commandLine + ": error " +
                             std::to_string(GetLastError()));
  }
  CloseHandle(process.hThread);
  return process;
}

// Waits for a worker to end; its exit code, or -1 when it did not end.
int Finish(const PROCESS_INFORMATION& process) {
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, kWorkerTimeoutMs) !=
          WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &code)) {
    TerminateProcess(process.hProcess, 99);
    code = static_cast<DWORD>(-1);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string UniqueEventName(const char* purpose) {
  static std::atomic<int> counter{0};
  return std::string("addline-test-") + purpose + "-" +
         std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

class Event {
 public:
  explicit Event(const char* purpose)
      : name_(UniqueEventName(purpose)),
        handle_(CreateEventA(nullptr, TRUE, FALSE, name_.c_str())) {}
  ~Event() { CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  const std::string& name() const { return name_; }
  HANDLE handle() const { return handle_; }
  void Set() { SetEvent(handle_); }

 private:
  std::string name_;
  HANDLE handle_;
};

// --- Workers -----------------------------------------------------------------

// insert READY START FILE LINE LOGKEY LOGVALUE OUT: counts itself in on the
// semaphore READY, waits for the event START, calls the export once (the
// line in front of the file's first line) and writes "<result> <last
// error>" to OUT.
int InsertWorker(char** argv) {
  const HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[0]);
  const HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
  if (ready == nullptr || start == nullptr ||
      !ReleaseSemaphore(ready, 1, nullptr) ||
      WaitForSingleObject(start, kWorkerTimeoutMs) != WAIT_OBJECT_0) {
    return 90;
  }
  Call call;
  call.line = argv[3];
  call.logKey = argv[4];
  call.logValue = argv[5];
  DWORD lastError = 0;
  const int result = Insert(argv[2], call, &lastError);
  FILE* out = std::fopen(argv[6], "w");
  if (out == nullptr) return 91;
  std::fprintf(out, "%d %lu\n", result, lastError);
  return std::fclose(out) == 0 ? 0 : 92;
}

// hold FILE READY RELEASE: claims FILE as an edit does, loads it, sets the
// event READY and keeps the claim until the event RELEASE (or its death).
int HoldWorker(char** argv) {
  std::unique_ptr<FileClaim> claim;
  std::unique_ptr<File> file;
  if (Env::Default()->ClaimFile(argv[0], &claim) != 0 ||
      claim->OpenForReading(&file) != 0 || file->Close() != 0) {
    return 93;
  }
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (ready == nullptr || release == nullptr) return 94;
  SetEvent(ready);
  WaitForSingleObject(release, kWorkerTimeoutMs);
  return 0;
}

// append FILE PAUSE START STOP OUT: waits for the event START, then appends
// the lines "a1", "a2", ... to FILE as a program that takes no claim does
// (open for appending, write, close, PAUSE ms, again), until the event STOP
// is set, and writes to OUT one line per append: "<n> ok", or "<n> <error>"
// for an open or a write that failed, as the appending program sees it.
int AppendWorker(char** argv) {
  const DWORD pause = static_cast<DWORD>(std::atoi(argv[1]));
  const HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  const HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
  if (start == nullptr || stop == nullptr ||
      WaitForSingleObject(start, kWorkerTimeoutMs) != WAIT_OBJECT_0) {
    return 95;
  }
  std::string report;
  for (int i = 1; WaitForSingleObject(stop, 0) == WAIT_TIMEOUT; ++i) {
    const HANDLE file = CreateFileA(
        argv[0], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = 0;
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
    } else {
      const std::string line = "a" + std::to_string(i) + "\r\n";
      DWORD written = 0;
      if (!::WriteFile(file, line.data(), static_cast<DWORD>(line.size()),
                       &written, nullptr) ||
          written != line.size()) {
        error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
      }
      if (!CloseHandle(file) && error == 0) error = GetLastError();
    }
    report += std::to_string(i) + " " +
              (error == 0 ? std::string("ok") : std::to_string(error)) + "\n";
    if (pause > 0) Sleep(pause);
  }
  WriteFile(argv[4], report);
  return 0;
}

// A worker process that holds the claim on a file until it is let go.
class Holder {
 public:
  explicit Holder(const std::string& file) : ready_("ready"), release_("go") {
    process_ = StartWorker({"hold", file, ready_.name(), release_.name()});
    const HANDLE either[] = {ready_.handle(), process_.hProcess};
    if (WaitForMultipleObjects(2, either, FALSE, kWorkerTimeoutMs) !=
        WAIT_OBJECT_0) {
      throw std::runtime_error("the holder did not claim " + file);
    }
  }
  ~Holder() {
    if (process_.hProcess != nullptr) Release();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Lets the claim go the ordinary way; the worker's exit code.
  int Release() {
    release_.Set();
    const int code = Finish(process_);
    process_.hProcess = nullptr;
    return code;
  }
  // Ends the worker with the claim still held.
  void Kill() {
    TerminateProcess(process_.hProcess, 1);
    Finish(process_);
    process_.hProcess = nullptr;
  }

 private:
  Event ready_;
  Event release_;
  PROCESS_INFORMATION process_ = {};
};

// --- A reader that watches the file while others replace it
// -------------------

// Whether `content` is one of the states that a file may be in: lines
// "k<n>=1", each at most once, in front of the original "base=1" line.
bool IsWholeState(const std::string& content, std::string* why) {
  static const std::string kBase = "base=1\r\n";
  if (content.size() < kBase.size() ||
      content.compare(content.size() - kBase.size(), kBase.size(), kBase) !=
          0) {
    *why = "does not end in the original line: " + Escaped(content);
    return false;
  }
  std::set<std::string> seen;
  size_t at = 0;
  const size_t end = content.size() - kBase.size();
  while (at < end) {
    const size_t lineEnd = content.find("\r\n", at);
    const std::string line = content.substr(at, lineEnd - at);
    if (lineEnd == std::string::npos || lineEnd >= end || line.size() < 4 ||
        line[0] != 'k' || line.substr(line.size() - 2) != "=1" ||
        !seen.insert(line).second) {
      *why = "not a whole state: " + Escaped(content);
      return false;
    }
    at = lineEnd + 2;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {
    thread_ = CreateThread(nullptr, 0, &Reader::Run, this, 0, nullptr);
  }
  ~Reader() { Stop(); }

  // Stops the reader; what it saw that it must not have seen, empty when
  // nothing.
  std::string Stop() {
    if (thread_ != nullptr) {
      stop_ = true;
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    return fault_;
  }
  int reads() const { return reads_; }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Reader*>(self)->Watch();
    return 0;
  }

  void Watch() {
    while (!stop_ && fault_.empty()) {
      const HANDLE file =
          CreateFileA(path_.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Held by a call that is loading it: not a state of its own.
        if (error != ERROR_SHARING_VIOLATION) {
          fault_ =
              "the file could not be opened: error " + std::to_string(error);
        }
        continue;
      }
      std::string content;
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
             got > 0) {
        content.append(buffer, got);
      }
      CloseHandle(file);
      ++reads_;
      std::string why;
      if (!IsWholeState(content, &why)) fault_ = why;
      Sleep(3);
    }
  }

  const std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::string fault_;
  HANDLE thread_ = nullptr;
};

// --- Many processes, one file and one change-log value
// ------------------------

struct Outcome {
  int result = -1;
  DWORD lastError = 0;
};

Outcome ReadOutcome(const std::string& path) {
  Outcome outcome;
  if (!Exists(path)) return outcome;
  const std::string text = ReadFile(path);
  unsigned long lastError = 0;
  if (std::sscanf(text.c_str(), "%d %lu", &outcome.result, &lastError) != 2) {
    outcome.result = -1;
  }
  outcome.lastError = lastError;
  return outcome;
}

// The lines of `text`, whatever their order.
std::multiset<std::string> LinesOf(const std::string& text) {
  std::multiset<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    lines.insert(text.substr(at, end - at));
  }
  return lines;
}

// The (file, line) pairs of a change log that must decode whole.
std::multiset<std::pair<std::string, std::string>> DecodedRecords(
    const std::string& log, std::string* defect) {
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect found;
  if (!DecodeChangeLog(log, &entries, &found)) *defect = found.message;
  std::multiset<std::pair<std::string, std::string>> records;
  for (const ChangeLogEntry& entry : entries) {
    records.emplace(std::string(entry.record.confFile),
                    std::string(entry.record.line));
  }
  return records;
}

struct ParallelCase {
  const char* name;
  bool oneFile;  // every worker on the same file, or each on its own
  int workers;
  int rounds;
};

void PrintTo(const ParallelCase& c, std::ostream* out) { *out << c.name; }

class ParallelTest : public ::testing::TestWithParam<ParallelCase> {};

// Every call that returns 0 has its line in its file and its record in the
// value; every other call found the file in use and changed nothing; the
// value always decodes, and a reader never finds the file missing or in
// between two states.
TEST_P(ParallelTest, EverySuccessIsKeptAndNothingElseChanges) {
  const ParallelCase& c = GetParam();
  TempDir dir;
  TestKey key;
  const std::string value = ValueName();
  // A round can end without a success: a reader that holds the file at the
  // moment the calls start makes it in use for all of them.
  int totalSuccesses = 0;
  for (int round = 0; round < c.rounds; ++round) {
    const std::string name =
        std::string(c.name) + ", round " + std::to_string(round);
    key.SetValue(value, REG_BINARY, "");
    Event start("start");
    const std::string readyName = UniqueEventName("ready");
    const HANDLE ready =
        CreateSemaphoreA(nullptr, 0, c.workers, readyName.c_str());
    ASSERT_NE(ready, nullptr) << name;
    std::vector<std::string> files;
    std::vector<PROCESS_INFORMATION> processes;
    for (int w = 0; w < c.workers; ++w) {
      files.push_back(dir.File("r" + std::to_string(round) +
                               (c.oneFile ? "" : "w" + std::to_string(w)) +
                               ".ini"));
      if (!c.oneFile || w == 0) WriteFile(files.back(), "base=1\r\n");
    }
    std::unique_ptr<Reader> reader;
    if (c.oneFile) reader = std::make_unique<Reader>(files[0]);
    for (int w = 0; w < c.workers; ++w) {
      processes.push_back(
          StartWorker({"insert", readyName, start.name(), files[w],
                       "k" + std::to_string(w) + "=1", key.name(), value,
                       dir.File("out" + std::to_string(w))}));
    }
    // Every worker waits for the event, so that their calls meet.
    for (int w = 0; w < c.workers; ++w) {
      if (WaitForSingleObject(ready, kWorkerTimeoutMs) != WAIT_OBJECT_0) break;
    }
    CloseHandle(ready);
    start.Set();
    for (size_t w = 0; w < processes.size(); ++w) {
      EXPECT_EQ(Finish(processes[w]), 0) << name << ", worker " << w;
    }
    const std::string fault = reader ? reader->Stop() : "";
    EXPECT_EQ(fault, "") << name;

    std::string defect;
    const auto log = key.Value(value);
    ASSERT_TRUE(log.has_value()) << name;
    const auto records = DecodedRecords(log->second, &defect);
    EXPECT_EQ(defect, "") << name;
    std::multiset<std::pair<std::string, std::string>> expectedRecords;
    std::map<std::string, std::string> expectedFiles;
    for (const std::string& file : files) expectedFiles[file] = "base=1\r\n";
    int successes = 0;
    for (int w = 0; w < c.workers; ++w) {
      const std::string line = "k" + std::to_string(w) + "=1";
      const Outcome outcome = ReadOutcome(dir.File("out" + std::to_string(w)));
      const std::string who = name + ", worker " + std::to_string(w);
      if (outcome.result == 0) {
        ++successes;
        expectedRecords.emplace(files[w], line);
        expectedFiles[files[w]] = line + "\r\n" + expectedFiles[files[w]];
      } else {
        EXPECT_EQ(outcome.result, 2) << who;
        EXPECT_EQ(outcome.lastError, DWORD{ERROR_SHARING_VIOLATION}) << who;
      }
    }
    totalSuccesses += successes;
    // Different files: the only waits are those for the value, all bounded.
    if (!c.oneFile) {
      EXPECT_EQ(successes, c.workers) << name;
    }
    EXPECT_EQ(records, expectedRecords) << name;
    for (const auto& [file, expected] : expectedFiles) {
      const std::string content = ReadFile(file);
      std::string why;
      EXPECT_TRUE(IsWholeState(content, &why)) << name << ": " << why;
      EXPECT_EQ(LinesOf(content), LinesOf(expected))
          << name << ", " << Escaped(file);
      EXPECT_FALSE(Exists(file + ".temp")) << name << ", " << Escaped(file);
    }
  }
  EXPECT_GE(totalSuccesses, 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Processes, ParallelTest,
    ::testing::Values(
        ParallelCase{"twelve processes on one file and one value", true, 12, 6},
        ParallelCase{"twelve processes, each on its own file, one value", false,
                     12, 2}),
    [](const ::testing::TestParamInfo<ParallelCase>& row) {
      return row.param.oneFile ? std::string("OneFile")
                               : std::string("OwnFiles");
    });

// --- Another call at every operation of one ---------------------------------

// One worker process that calls the export at once.
PROCESS_INFORMATION StartCallNow(const std::string& file,
                                 const std::string& line,
                                 const std::string& logKey,
                                 const std::string& logValue,
                                 const std::string& out) {
  const std::string readyName = UniqueEventName("ready");
  const HANDLE ready = CreateSemaphoreA(nullptr, 0, 1, readyName.c_str());
  Event start("start");
  start.Set();
  PROCESS_INFORMATION process = StartWorker(
      {"insert", readyName, start.name(), file, line, logKey, logValue, out});
  // The worker has opened both once it counts itself in.
  WaitForSingleObject(ready, kWorkerTimeoutMs);
  CloseHandle(ready);
  return process;
}

std::string Record(const std::string& file, const std::string& line) {
  std::string record;
  // The tests' strings are far below the 4 GiB that a record's sizes hold.
  static_cast<void>(EncodeChangeLogRecord({file, line, "", "", ";"}, &record));
  return record;
}

// In front of every platform operation of call A, a whole call B on the same
// file and the same change-log value runs in another process. While A holds
// the file, B fails with 2 and the "in use" error and changes nothing; at
// every other point both succeed, and the file and the value hold both lines
// in the order in which the calls took the file and the value. While A holds
// the value's lock, B waits for it and appends after A.
TEST(InterleavingTest, AnotherProcessAtEveryOperation) {
  TempDir dir;
  TestKey key;
  const std::string value = ValueName();
  const std::string file = dir.File("setup.ini");
  const std::string out = dir.File("b.out");
  const InsertRequest request{file.c_str(), "a=1", key.name().c_str(),
                              "",           "",    "",
                              false,        ";",   value.c_str()};
  auto reset = [&] {
    WriteFile(file, "base=1\r\n");
    key.SetValue(value, REG_BINARY, "");
    DeleteFileA(out.c_str());
  };
  FaultEnv env(Env::Default());
  reset();
  env.Disarm();
  SysError error = 0;
  ASSERT_EQ(InsertLine(env, CodePage(), request, &error), 0);
  const std::vector<std::string> reference = env.operations();
  const CallMilestones at = MilestonesOf(reference);
  ASSERT_TRUE(at.complete());

  for (int k = 1; k <= static_cast<int>(reference.size()); ++k) {
    const std::string where = "B in front of operation " + std::to_string(k) +
                              " (" + reference[k - 1] + ")";
    reset();
    const bool fileHeld = at.claim < k && k <= at.replace;
    const bool valueHeld = at.lockValue < k && k <= at.commitValue;
    PROCESS_INFORMATION b = {};
    env.Disarm();
    env.SetBeforeOperation([&](int nth, const std::string&) {
      if (nth != k) return;
      b = StartCallNow(file, "b=1", key.name(), value, out);
      // A call that has to wait for A's lock finishes after A.
      if (!valueHeld) {
        EXPECT_EQ(Finish(b), 0) << where;
      }
    });
    const int resultOfA = InsertLine(env, CodePage(), request, &error);
    env.SetBeforeOperation(nullptr);
    if (valueHeld) {
      EXPECT_EQ(Finish(b), 0) << where;
    }
    const Outcome resultOfB = ReadOutcome(out);

    EXPECT_EQ(resultOfA, 0) << where;
    if (fileHeld) {
      EXPECT_EQ(resultOfB.result, 2) << where;
      EXPECT_EQ(resultOfB.lastError, DWORD{ERROR_SHARING_VIOLATION}) << where;
    } else {
      EXPECT_EQ(resultOfB.result, 0) << where;
    }
    // Each line goes in front of the file, so the later call's comes first.
    std::string lines = "a=1\r\n";
    std::string log = Record(file, "a=1");
    if (resultOfB.result == 0) {
      lines = k <= at.claim ? "a=1\r\nb=1\r\n" : "b=1\r\na=1\r\n";
      log = k <= at.lockValue ? Record(file, "b=1") + Record(file, "a=1")
                              : Record(file, "a=1") + Record(file, "b=1");
    }
    EXPECT_EQ(Escaped(ReadFile(file)), Escaped(lines + "base=1\r\n")) << where;
    const auto stored = key.Value(value);
    ASSERT_TRUE(stored.has_value()) << where;
    EXPECT_EQ(Escaped(stored->second), Escaped(log)) << where;
    EXPECT_FALSE(Exists(file + ".temp")) << where;
  }
}

// --- A file in use under any of its names ------------------------------------

struct AliasCase {
  const char* name;
  // Another name of the held file, made in `dir` for `file`.
  std::string (*make)(const TempDir& dir, const std::string& file);
};

void PrintTo(const AliasCase& c, std::ostream* out) { *out << c.name; }

class InUseTest : public ::testing::TestWithParam<AliasCase> {};

// While another process holds the claim, a call through any name of the
// file gives 2 with the "in use" error and changes nothing; once the holder
// lets go, the call goes through.
TEST_P(InUseTest, HeldFileGivesTwoInUseThenTheCallGoesThrough) {
  const AliasCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("held.ini");
  WriteFile(file, "base=1\r\n");
  const std::string alias = c.make(dir, file);
  Holder holder(file);
  DWORD lastError = 0;
  EXPECT_EQ(Insert(alias.c_str(), {.line = "k1=1"}, &lastError), 2) << c.name;
  EXPECT_EQ(lastError, DWORD{ERROR_SHARING_VIOLATION}) << c.name;
  EXPECT_EQ(ReadFile(file), "base=1\r\n") << c.name;
  EXPECT_FALSE(Exists(file + ".temp")) << c.name;
  EXPECT_FALSE(Exists(alias + ".temp")) << c.name;
  EXPECT_EQ(holder.Release(), 0) << c.name;
  EXPECT_EQ(Insert(alias.c_str(), {.line = "k1=1"}), 0) << c.name;
  EXPECT_EQ(ReadFile(alias), "k1=1\r\nbase=1\r\n") << c.name;
}

std::string SamePath(const TempDir&, const std::string& file) { return file; }

std::string UpperCasePath(const TempDir&, const std::string& file) {
  std::string upper = file;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  return upper;
}

std::string DottedPath(const TempDir& dir, const std::string& file) {
  return dir.path() + "\\.\\..\\" +
         dir.path().substr(dir.path().find_last_of('\\') + 1) + "\\" +
         file.substr(file.find_last_of('\\') + 1);
}

std::string HardLink(const TempDir& dir, const std::string& file) {
  const std::string link = dir.File("second-name.ini");
  if (!CreateHardLinkA(link.c_str(), file.c_str(), nullptr)) {
    throw std::runtime_error("CreateHardLinkA");
  }
  return link;
}

INSTANTIATE_TEST_SUITE_P(
    Names, InUseTest,
    ::testing::Values(AliasCase{"the same path", &SamePath},
                      AliasCase{"the path in upper case", &UpperCasePath},
                      AliasCase{"a path through . and ..", &DottedPath},
                      AliasCase{"a second name (hard link)", &HardLink}),
    [](const ::testing::TestParamInfo<AliasCase>& row) {
      return "alias" + std::to_string(row.index);
    });

// A holder that dies mid-edit holds nothing: the next call goes through.
TEST(DeadHolderTest, ClaimOfAKilledProcessIsTakenOver) {
  TempDir dir;
  const std::string file = dir.File("setup.ini");
  WriteFile(file, "base=1\r\n");
  Holder holder(file);
  holder.Kill();
  EXPECT_EQ(Insert(file.c_str(), {.line = "k1=1"}), 0);
  EXPECT_EQ(ReadFile(file), "k1=1\r\nbase=1\r\n");
}

DWORD WINAPI ClaimAndEnd(void* path) {
  // The claim is loaded but never ended: the thread leaves its mutex
  // abandoned.
  std::unique_ptr<FileClaim> claim;
  std::unique_ptr<File> file;
  if (Env::Default()->ClaimFile(static_cast<const char*>(path), &claim) != 0 ||
      claim->OpenForReading(&file) != 0 || file->Close() != 0) {
    return 1;
  }
  static_cast<void>(claim.release());
  return 0;
}

// A thread that ended while holding a claim leaves its mutex abandoned, and
// the claim's file handle, which only reads and shares no deletion, open in
// the process: the next call takes the mutex over and loads the file, but
// cannot replace it under that handle; after the wait it gives 3 and the
// file is as it was. A killed process, whose handles close, is taken over
// (above).
TEST(DeadHolderTest, ClaimOfAnEndedThreadKeepsTheFileAsItWas) {
  TempDir dir;
  const std::string file = dir.File("setup.ini");
  WriteFile(file, "base=1\r\n");
  const HANDLE thread = CreateThread(
      nullptr, 0, &ClaimAndEnd, const_cast<char*>(file.c_str()), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  ASSERT_EQ(code, 0u);
  DWORD lastError = 0;
  EXPECT_EQ(Insert(file.c_str(), {.line = "k1=1"}, &lastError), 3);
  EXPECT_EQ(lastError, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(ReadFile(file), "base=1\r\n");
}

// --- Another program appending during the calls ----------------------------

// Another process appends to the file in a loop, without pause or with a
// millisecond's, taking no claim, while this one calls the wide export again
// and again: no append
// that the appending program saw succeed is ever lost, whatever the calls
// return. An append that failed is not in the final file: the claim's
// handle refuses other writers (the sharing error), and where the system
// replaces no open file (Wine, Windows before 10 1607, volumes other than
// NTFS) the appender may also find no file for the moment in which the old
// one moves aside or comes back. Every call either returned 0 and has its
// line there, once, or found the file in use or changed and returned 2. A
// file of the user's at the temporary name stays as it is, and nothing
// else is left beside the file.
class OtherWriterTest : public ::testing::TestWithParam<int> {};

TEST_P(OtherWriterTest, AppendsDuringTheCallsAreKeptOrRefused) {
  const int pause = GetParam();
  constexpr int kCalls = 150;
  using InsertW = int(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                const wchar_t*, const wchar_t*, const wchar_t*,
                                unsigned char, const wchar_t*, const wchar_t*);
  const auto insert = reinterpret_cast<InsertW>(reinterpret_cast<void*>(
      GetProcAddress(TheHost().module, "AddLineToConfFileW")));
  ASSERT_NE(insert, nullptr);
  TempDir dir;
  const std::string file = dir.File("app.ini");
  const std::wstring wideFile(file.begin(), file.end());
  const std::string temp = file + ".temp";
  const std::string report = dir.File("appends.txt");
  WriteFile(file, "base=1\r\n");
  WriteFile(temp, "the user's own notes\r\n");
  Event start("append");
  Event stop("stop");
  const PROCESS_INFORMATION appender =
      StartWorker({"append", file, std::to_string(pause), start.name(),
                   stop.name(), report});
  start.Set();
  std::vector<int> results;
  std::vector<std::string> lines;
  std::set<DWORD> callErrors;
  for (int i = 0; i < kCalls; ++i) {
    lines.push_back("k" + std::to_string(i) + "=1");
    const std::wstring line(lines.back().begin(), lines.back().end());
    results.push_back(insert(wideFile.c_str(), line.c_str(), L"", L"", L"", L"",
                             0, L";", L""));
    if (results.back() != 0) callErrors.insert(GetLastError());
  }
  stop.Set();
  ASSERT_EQ(Finish(appender), 0);
  const std::string final = "\n" + ReadFile(file);
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = final.find("\n" + line + "\r\n"); at != std::string::npos;
         at = final.find("\n" + line + "\r\n", at + 1)) {
      ++n;
    }
    return n;
  };
  int kept = 0;
  int refused = 0;
  int lost = 0;
  std::map<std::string, int> appendErrors;
  const std::string appends = ReadFile(report);
  size_t begin = 0;
  for (int i = 1; begin < appends.size(); ++i) {
    const size_t end = appends.find('\n', begin);
    ASSERT_NE(end, std::string::npos) << "append " << i << " cut short";
    const std::string outcome = appends.substr(begin, end - begin);
    begin = end + 1;
    const std::string line = "a" + std::to_string(i);
    if (outcome == std::to_string(i) + " ok") {
      ++kept;
      EXPECT_LE(count(line), 1u) << line << " succeeded";
      if (count(line) == 0) ++lost;
    } else {
      ++refused;
      ++appendErrors[outcome.substr(outcome.find(' ') + 1)];
      EXPECT_EQ(count(line), 0u) << line << " failed: " << outcome;
    }
  }
  EXPECT_EQ(lost, 0) << "appends that succeeded and are not in the file";
  int succeeded = 0;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(results[i] == 0 || results[i] == 2)
        << lines[i] << ": " << results[i];
    if (results[i] == 0) ++succeeded;
    EXPECT_EQ(count(lines[i]), results[i] == 0 ? 1u : 0u) << lines[i];
  }
  for (const DWORD error : callErrors) {
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_INVALID)
        << "a call failed with " << error;
  }
  for (const auto& [error, times] : appendErrors) {
    EXPECT_TRUE(error == std::to_string(ERROR_SHARING_VIOLATION) ||
                error == std::to_string(ERROR_FILE_NOT_FOUND))
        << "an append failed with " << error << ", " << times << " times";
  }
  EXPECT_EQ(count("base=1"), 1u);
  EXPECT_EQ(ReadFile(temp), "the user's own notes\r\n");
  EXPECT_EQ(NamesIn(dir),
            (std::set<std::string>{"app.ini", "app.ini.temp", "appends.txt"}));
  const int missing = appendErrors[std::to_string(ERROR_FILE_NOT_FOUND)];
  std::printf(
      "[figure] pause %d ms: appends that succeeded = %d, lost among them = "
      "%d, refused = %d (of them no file = %d); calls done = %d of %d\n",
      pause, kept, lost, refused, missing, succeeded, kCalls);
}

INSTANTIATE_TEST_SUITE_P(Pauses, OtherWriterTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return "Pause" + std::to_string(row.param) + "ms";
                         });

// --- What the replaced file keeps
// ---------------------------------------------

struct AttributeCase {
  const char* name;
  DWORD before;
  DWORD after;  // the content changed, so it is due for backup
};

void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.name; }

class AttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeTest, ReplacedFileKeepsItsAttributes) {
  const AttributeCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("attributes.ini");
  WriteFile(file, "base=1\r\n");
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), c.before)) << c.name;
  ASSERT_EQ(Insert(file.c_str(), {.line = "k1=1"}), 0) << c.name;
  EXPECT_EQ(GetFileAttributesA(file.c_str()), c.after) << c.name;
  EXPECT_EQ(ReadFile(file), "k1=1\r\nbase=1\r\n") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeTest,
    ::testing::Values(
        AttributeCase{"none", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
        AttributeCase{"hidden", FILE_ATTRIBUTE_HIDDEN,
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        AttributeCase{"hidden system archive",
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE,
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE}),
    [](const ::testing::TestParamInfo<AttributeCase>& row) {
      return "attributes" + std::to_string(row.index);
    });

// The DACL of a file, in the string form.
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    throw std::runtime_error("GetNamedSecurityInfoA " + path);
  }
  char* text = nullptr;
  const BOOL ok = ConvertSecurityDescriptorToStringSecurityDescriptorA(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  LocalFree(descriptor);
  if (!ok) throw std::runtime_error("ConvertSecurityDescriptorToString");
  std::string dacl = text;
  LocalFree(text);
  return dacl;
}

// The calling user's SID in the string form.
std::string UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    throw std::runtime_error("OpenProcessToken");
  }
  alignas(TOKEN_USER) char buffer[256];
  DWORD size = 0;
  const BOOL ok =
      GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  char* text = nullptr;
  if (!ok || !ConvertSidToStringSidA(
                 reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    throw std::runtime_error("the user's SID");
  }
  std::string sid = text;
  LocalFree(text);
  return sid;
}

// A file closed to everyone but its owner and the system stays closed: the
// replacement does not come with the directory's default DACL, which lets
// everyone read.
TEST(SecurityTest, ReplacedFileKeepsItsDacl) {
  TempDir dir;
  const std::string file = dir.File("private.ini");
  const std::string fresh = dir.File("fresh.ini");
  WriteFile(file, "base=1\r\n");
  WriteFile(fresh, "");
  const std::string wantedText = "D:P(A;;FA;;;SY)(A;;FA;;;" + UserSid() + ")";
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      wantedText.c_str(), SDDL_REVISION_1, &wanted, nullptr));
  // Through the handle: Wine's SetNamedSecurityInfoA leaves a file's DACL
  // as it was.
  const HANDLE handle =
      CreateFileA(file.c_str(), WRITE_DAC | READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const BOOL set =
      SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, wanted);
  CloseHandle(handle);
  LocalFree(wanted);
  ASSERT_TRUE(set);
  const std::string before = DaclOf(file);
  // Otherwise the test would show nothing.
  ASSERT_NE(before, DaclOf(fresh));

  ASSERT_EQ(Insert(file.c_str(), {.line = "k1=1"}), 0);
  EXPECT_EQ(DaclOf(file), before);
  EXPECT_EQ(ReadFile(file), "k1=1\r\nbase=1\r\n");
}

}  // namespace

}  // namespace addline::wintest

// --dll=PATH names the DLL; --worker MODE ... runs one worker instead of the
// tests.
int main(int argc, char** argv) {
  using namespace addline::wintest;
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return 2;
  selfPath.assign(self, n);
  const char* dll = std::getenv("ADDLINE_TEST_DLL");
  bool worker = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) {
    worker = true;
    first = 2;
  } else {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], "--dll=", 6) == 0) {
        dll = argv[i] + 6;
      } else {
        std::fprintf(stderr, "unknown argument %s\n", argv[i]);
        return 2;
      }
    }
  }
  if (dll == nullptr) {
    std::fprintf(stderr, "no --dll given\n");
    return 2;
  }
  // The workers find the DLL where the tests found it.
  SetEnvironmentVariableA("ADDLINE_TEST_DLL", dll);
  if (!LoadHost(dll)) return 2;
  if (worker) {
    const std::string mode = argc > first ? argv[first] : "";
    if (mode == "insert" && argc == first + 8) {
      return InsertWorker(argv + first + 1);
    }
    if (mode == "hold" && argc == first + 4) {
      return HoldWorker(argv + first + 1);
    }
    if (mode == "append" && argc == first + 6) {
      return AppendWorker(argv + first + 1);
    }
    std::fprintf(stderr, "bad worker arguments\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
