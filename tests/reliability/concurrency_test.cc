// Calls that overlap. One call at a time holds a configuration file, from
// before its load until its replacement is done: a call that finds the file
// held fails with 2 and the system's "in use" error and changes nothing,
// every call that returns 0 has its line in the result, and a reader never
// sees the file missing, empty or partial. Appends to one change-log value
// follow one another, so every successful call has its record and the value
// always decodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addline.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "reliability_util.h"
#include "removal/undo.h"
#include "store/change_log.h"
#include "store/change_log_reader.h"
#include "test_util.h"

namespace addline::test {
namespace {

constexpr const char* kLogValue = "Changes";
constexpr const char* kHead = "[s]\r\nx=1\r\n";
constexpr const char* kTail = "[e]\r\n";

// What a file in any state between whole calls looks like: the head, whole
// lines of the calls that have finished, the tail.
bool IsWholeState(const std::string& content, std::vector<std::string>* lines) {
  const std::string head = kHead;
  const std::string tail = kTail;
  if (content.size() < head.size() + tail.size() ||
      content.compare(0, head.size(), head) != 0 ||
      content.compare(content.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  lines->clear();
  size_t at = head.size();
  const size_t end = content.size() - tail.size();
  while (at < end) {
    const size_t lineEnd = content.find("\r\n", at);
    if (lineEnd == std::string::npos || lineEnd >= end) return false;
    lines->push_back(content.substr(at, lineEnd - at));
    at = lineEnd + 2;
  }
  return true;
}

// The tool's arguments for putting `line` at the end of the section of
// `conf`, logged to the test registry's value.
std::vector<std::string> InsertArgs(const std::string& conf,
                                    const std::string& line) {
  return {ToolPath(),    "insert",    "-b",
          "[s]",         "-e",        "[e]",
          "-A",          "--log-key", TestRegistry::kKey,
          "--log-value", kLogValue,   conf,
          line};
}

std::string Record(const std::string& conf, const std::string& line) {
  return RecordBytes(conf, line, "[s]", "[e]", "");
}

// The lines of the records of a change log; fails the test when it does
// not decode.
std::vector<std::string> LoggedLines(const std::string& log,
                                     const std::string& where) {
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  EXPECT_TRUE(DecodeChangeLog(log, &entries, &defect))
      << where << ": " << defect.message;
  std::vector<std::string> lines;
  for (const ChangeLogEntry& e : entries) {
    lines.emplace_back(e.record.line);
  }
  return lines;
}

// What the tool's message says for the "in use" error.
const std::string kInUseText = "in use";

class ConcurrencyTest : public ::testing::Test {
 protected:
  ConcurrencyTest()
      : registry_(dir_.File("registry")), conf_(dir_.File("app.ini")) {}

  void Reset() {
    WriteFile(conf_, std::string(kHead) + kTail);
    unlink((conf_ + ".temp").c_str());
    registry_.WriteRaw(kLogValue, std::nullopt);
  }

  std::string Log() const { return registry_.ReadLog(kLogValue).value_or(""); }

  TempDir dir_;
  TestRegistry registry_;
  std::string conf_;
};

// In front of every platform operation of call A, a whole call B on the same
// file and the same change-log value runs in another process. While A holds
// the file, B fails with 2 ("in use") and changes nothing; at every other
// point both calls succeed, and the file and the log hold both lines in the
// order in which the calls took the file and the value. While A holds the
// value's lock (from before the replacement of the file to the commit of
// the record), B waits for it and appends after A.
TEST_F(ConcurrencyTest, AnotherCallAtEveryOperation) {
  FaultEnv env(Env::Default());
  const InsertRequest request{conf_.c_str(), "a=1", TestRegistry::kKey,
                              "[s]",         "[e]", "",
                              true,          "",    kLogValue};
  Reset();
  env.Disarm();
  SysError error = 0;
  ASSERT_EQ(InsertLine(env, CodePage(), request, &error), ADDLINE_OK);
  const std::vector<std::string> reference = env.operations();
  const CallMilestones at = MilestonesOf(reference);
  ASSERT_TRUE(at.complete());

  long long inUse = 0;
  for (int k = 1; k <= static_cast<int>(reference.size()); ++k) {
    const std::string where = "B in front of operation " + std::to_string(k) +
                              " (" + reference[k - 1] + ")";
    Reset();
    const std::string errors = dir_.File("b.err");
    const bool fileHeld = at.claim < k && k <= at.replace;
    const bool valueHeld = at.lockValue < k && k <= at.commitValue;
    pid_t pending = -1;
    int resultOfB = -1;
    env.Disarm();
    env.SetBeforeOperation([&](int nth, const std::string&) {
      if (nth != k) return;
      const pid_t pid = StartProgram(InsertArgs(conf_, "b=1"), {}, errors);
      // A call that has to wait for A's lock of the value finishes after A;
      // while A holds the file too, B finds it in use before it comes to
      // the value.
      if (valueHeld && !fileHeld) {
        pending = pid;
      } else {
        resultOfB = WaitFor(pid, 30).exitCode;
      }
    });
    const int resultOfA = InsertLine(env, CodePage(), request, &error);
    env.SetBeforeOperation(nullptr);
    if (pending > 0) resultOfB = WaitFor(pending, 30).exitCode;

    EXPECT_EQ(resultOfA, ADDLINE_OK) << where;
    EXPECT_EQ(resultOfB, fileHeld ? ADDLINE_READ_FAILED : ADDLINE_OK) << where;
    if (fileHeld) {
      ++inUse;
      EXPECT_NE(ReadFile(errors).find(kInUseText), std::string::npos)
          << where << ": " << ReadFile(errors);
    }
    const bool bFirstInFile = k <= at.claim;
    const bool bFirstInLog = k <= at.lockValue;
    std::string lines = "a=1\r\n";
    std::string log = Record(conf_, "a=1");
    if (resultOfB == ADDLINE_OK) {
      lines = bFirstInFile ? "b=1\r\na=1\r\n" : "a=1\r\nb=1\r\n";
      log = bFirstInLog ? Record(conf_, "b=1") + Record(conf_, "a=1")
                        : Record(conf_, "a=1") + Record(conf_, "b=1");
    }
    EXPECT_EQ(Escaped(ReadFile(conf_)), Escaped(kHead + lines + kTail))
        << where;
    EXPECT_EQ(Escaped(Log()), Escaped(log)) << where;
    EXPECT_FALSE(Exists(conf_ + ".temp")) << where;
    EXPECT_EQ(registry_.KeyEntries().size(), 1u) << where;
  }
  ReportFigure("interleaving sweep points", reference.size());
  ReportFigure("interleaving sweep calls found the file in use", inUse);
}

// In front of every platform operation of an undo, an insertion into
// another file logs to the same value. Before the undo holds the log, the
// insertion's record is there to be undone with the rest; once it holds it,
// the insertion waits and its record follows the rewrite. No record is ever
// dropped without its line.
TEST_F(ConcurrencyTest, AnAppendAtEveryOperationOfAnUndo) {
  FaultEnv env(Env::Default());
  const std::string other = dir_.File("other.ini");
  const std::string empty = std::string(kHead) + kTail;
  auto prepare = [&] {
    Reset();
    WriteFile(conf_, std::string(kHead) + "a=1\r\n" + kTail);
    WriteFile(other, empty);
    registry_.WriteValue(kLogValue, kRegBinary, Record(conf_, "a=1"));
  };
  auto undo = [&] {
    UndoReport report;
    SysError error = 0;
    return UndoChangeLog(env, CodePage(), TestRegistry::kKey, kLogValue,
                         &report, &error);
  };
  prepare();
  env.Disarm();
  ASSERT_EQ(undo(), ADDLINE_OK);
  const std::vector<std::string> reference = env.operations();
  const int lockValue =
      static_cast<int>(
          std::find(reference.begin(), reference.end(), "lock-value") -
          reference.begin()) +
      1;
  ASSERT_LE(lockValue, static_cast<int>(reference.size()));

  for (int k = 1; k <= static_cast<int>(reference.size()); ++k) {
    const std::string where = "insertion in front of operation " +
                              std::to_string(k) + " (" + reference[k - 1] + ")";
    prepare();
    const bool held = k > lockValue;
    pid_t pending = -1;
    int resultOfB = -1;
    env.Disarm();
    env.SetBeforeOperation([&](int nth, const std::string&) {
      if (nth != k) return;
      const pid_t pid = StartProgram(InsertArgs(other, "b=1"));
      if (held) {
        pending = pid;
      } else {
        resultOfB = WaitFor(pid, 30).exitCode;
      }
    });
    const int resultOfUndo = undo();
    env.SetBeforeOperation(nullptr);
    if (pending > 0) resultOfB = WaitFor(pending, 30).exitCode;

    EXPECT_EQ(resultOfUndo, ADDLINE_OK) << where;
    EXPECT_EQ(resultOfB, ADDLINE_OK) << where;
    EXPECT_EQ(Escaped(ReadFile(conf_)), Escaped(empty)) << where;
    EXPECT_EQ(Escaped(ReadFile(other)),
              Escaped(held ? std::string(kHead) + "b=1\r\n" + kTail : empty))
        << where;
    EXPECT_EQ(Escaped(Log()), Escaped(held ? Record(other, "b=1") : ""))
        << where;
  }
}

// A value whose lock another call keeps (a child that holds it through the
// library) is waited for a bounded time only: the call then gives 6 with the
// "in use" error, and since its record is prepared before the file is
// replaced, the file and the log are as they were.
TEST_F(ConcurrencyTest, AppendGivesUpOnAValueHeldTooLong) {
  Reset();
  registry_.WriteValue(kLogValue, kRegBinary, Record("old.ini", "x=1"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    HeldChangeLog held;
    SysError error = 0;
    const char held1 =
        held.Hold(*Env::Default(), TestRegistry::kKey, kLogValue, &error) ? '1'
                                                                          : '0';
    static_cast<void>(write(ready[1], &held1, 1));
    pause();
    _exit(0);
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_EQ(held, '1');
  const std::string errors = dir_.File("held.err");
  const ChildStatus status =
      WaitFor(StartProgram(InsertArgs(conf_, "a=1"), {}, errors), 120);
  kill(holder, SIGKILL);
  WaitFor(holder);
  EXPECT_TRUE(status.Exited(ADDLINE_LOG_FAILED)) << status.exitCode;
  EXPECT_NE(ReadFile(errors).find(kInUseText), std::string::npos)
      << ReadFile(errors);
  EXPECT_NE(ReadFile(errors).find("was not changed"), std::string::npos)
      << ReadFile(errors);
  EXPECT_EQ(Escaped(ReadFile(conf_)), Escaped(std::string(kHead) + kTail));
  EXPECT_EQ(Escaped(Log()), Escaped(Record("old.ini", "x=1")));
}

// Many processes insert into one file at once while a reader keeps reading
// it. The reader only ever sees whole states; each call either succeeds with
// its line in the file and its record in the log, or finds the file in use
// and changes nothing.
TEST_F(ConcurrencyTest, ParallelInsertsWithAReaderWatching) {
  constexpr int kRounds = 3;
  constexpr int kCalls = 24;
  long long succeeded = 0;
  long long refused = 0;
  std::atomic<long long> reads{0};
  for (int round = 0; round < kRounds; ++round) {
    Reset();
    std::atomic<bool> done{false};
    std::atomic<bool> torn{false};
    std::string tornContent;
    std::thread reader([&] {
      std::vector<std::string> lines;
      while (!done) {
        const std::string content = Exists(conf_) ? ReadFile(conf_) : "";
        ++reads;
        if (!IsWholeState(content, &lines) && !torn.exchange(true)) {
          tornContent = content;
        }
      }
    });
    std::vector<pid_t> pids;
    for (int i = 0; i < kCalls; ++i) {
      pids.push_back(StartProgram(InsertArgs(conf_, "k" + std::to_string(i)),
                                  {}, dir_.File("err" + std::to_string(i))));
    }
    std::set<std::string> expected;
    for (int i = 0; i < kCalls; ++i) {
      const std::string where =
          "round " + std::to_string(round) + ", call " + std::to_string(i);
      const ChildStatus status = WaitFor(pids[i], 60);
      ASSERT_TRUE(status.signal == 0 && !status.timedOut) << where;
      if (status.exitCode == ADDLINE_OK) {
        ++succeeded;
        expected.insert("k" + std::to_string(i));
      } else {
        ++refused;
        EXPECT_EQ(status.exitCode, ADDLINE_READ_FAILED) << where;
        const std::string errors =
            ReadFile(dir_.File("err" + std::to_string(i)));
        EXPECT_NE(errors.find(kInUseText), std::string::npos)
            << where << ": " << errors;
      }
    }
    done = true;
    reader.join();
    const std::string where = "round " + std::to_string(round);
    EXPECT_FALSE(torn) << where << ": the reader saw \"" << Escaped(tornContent)
                       << "\"";
    std::vector<std::string> lines;
    ASSERT_TRUE(IsWholeState(ReadFile(conf_), &lines)) << where;
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected)
        << where;
    EXPECT_EQ(lines.size(), expected.size()) << where;
    const std::vector<std::string> logged = LoggedLines(Log(), where);
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()), expected)
        << where;
    EXPECT_EQ(logged.size(), expected.size()) << where;
    EXPECT_FALSE(Exists(conf_ + ".temp")) << where;
  }
  ReportFigure("parallel inserts on one file, succeeded", succeeded);
  ReportFigure("parallel inserts on one file, found it in use", refused);
  ReportFigure("parallel inserts on one file, reads", reads);
}

// Many processes insert into files of their own and log to one value: no
// call waits long enough to give up, and every record is kept.
TEST_F(ConcurrencyTest, ParallelAppendsToOneValueKeepEveryRecord) {
  constexpr int kCalls = 24;
  Reset();
  std::vector<std::string> files;
  std::vector<pid_t> pids;
  for (int i = 0; i < kCalls; ++i) {
    files.push_back(dir_.File("own" + std::to_string(i) + ".ini"));
    WriteFile(files.back(), std::string(kHead) + kTail);
    pids.push_back(
        StartProgram(InsertArgs(files.back(), "k" + std::to_string(i))));
  }
  std::set<std::string> expected;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(WaitFor(pids[i], 60).Exited(ADDLINE_OK)) << "call " << i;
    expected.insert("k" + std::to_string(i));
  }
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  const std::string log = Log();
  ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect)) << defect.message;
  std::map<std::string, std::string> fileOf;
  for (const ChangeLogEntry& e : entries) {
    fileOf[std::string(e.record.line)] = std::string(e.record.confFile);
  }
  EXPECT_EQ(entries.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(fileOf.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(fileOf["k" + std::to_string(i)], files[i]) << "call " << i;
  }
  EXPECT_EQ(registry_.KeyEntries().size(), 1u);
  ReportFigure("parallel appends to one value, records kept",
               static_cast<long long>(fileOf.size()));
}

// A call held up just before its rename keeps the file while other calls
// start, find it in use, or are killed on the way; it then finishes with its
// line in place and never with an empty file.
TEST_F(ConcurrencyTest, CallHeldBeforeItsRenameWhileOthersStartAndDie) {
  const std::string strace = FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  Reset();
  std::vector<std::string> held = {
      strace,
      "-o",
      "/dev/null",
      "-e",
      "trace=rename,renameat,renameat2",
      "-e",
      "inject=rename,renameat,renameat2:delay_enter=1500000"};
  for (const std::string& a : InsertArgs(conf_, "held=1")) held.push_back(a);
  const pid_t heldPid = StartProgram(held, {TracedSanitizerOptions()});
  // The held call has written its temporary file once the name is there.
  for (int i = 0; i < 500 && !Exists(conf_ + ".temp"); ++i) usleep(10000);
  ASSERT_TRUE(Exists(conf_ + ".temp")) << "the held call never got going";

  long long killed = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string line = "other" + std::to_string(i);
    const std::string errors = dir_.File("other.err");
    const pid_t other = StartProgram(InsertArgs(conf_, line), {}, errors);
    if (i % 2 == 0) {
      usleep(static_cast<useconds_t>(500 * i));
      kill(other, SIGKILL);
      WaitFor(other, 30);
      ++killed;
    } else {
      const ChildStatus status = WaitFor(other, 30);
      EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << line;
      EXPECT_NE(ReadFile(errors).find(kInUseText), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(WaitFor(heldPid, 60).Exited(ADDLINE_OK));
  EXPECT_EQ(Escaped(ReadFile(conf_)),
            Escaped(std::string(kHead) + "held=1\r\n" + kTail));
  EXPECT_EQ(Escaped(Log()), Escaped(Record(conf_, "held=1")));
  EXPECT_FALSE(Exists(conf_ + ".temp"));
  // Once the held call is done, the next one goes through.
  EXPECT_TRUE(RunProgram(InsertArgs(conf_, "after=1")).Exited(ADDLINE_OK));
  EXPECT_EQ(Escaped(ReadFile(conf_)),
            Escaped(std::string(kHead) + "held=1\r\nafter=1\r\n" + kTail));
  ReportFigure("calls killed while another held the file", killed);
}

}  // namespace
}  // namespace addline::test
