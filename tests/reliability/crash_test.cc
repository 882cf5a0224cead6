// Crash consistency: a process killed in the middle of a call leaves the
// configuration file with its old or its new content, never anything else,
// and the next call succeeds, leaves no temporary file of its own and the
// killed call's one (which it cannot tell from a user's file) as it was. The
// change log then holds the records of the completed replacements, less at most
// the one whose call was killed between the rename and the log write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "addline.h"
#include "tool_fixture.h"

namespace addline::test {
namespace {

using CrashTest = ToolFixture;

// The tool is killed at the entry of each system call of the insertion in
// turn, which is every boundary between two of its system calls, up to the
// program's exit.
TEST_F(CrashTest, KilledAtEverySystemCallOfOneCall) {
  RequireStrace();
  long long kills = 0;
  long long attempts = 0;
  for (bool logging : {false, true}) {
    const std::string traceFile = dir_.File("reference.trace");
    ResetState();
    ASSERT_TRUE(RunTraced({}, logging, traceFile).Exited(0));
    const std::vector<TracedCall> trace = ParseTrace(traceFile);
    ASSERT_GT(trace.size(), 20u);
    // The call starts with the walk of the configuration file's path, whose
    // first step is the first descriptor that opens nothing but a name;
    // what comes before it is the program's start-up.
    size_t first = 0;
    while (first < trace.size() &&
           (trace[first].name == "execve" ||
            trace[first].line.find("O_PATH") == std::string::npos)) {
      ++first;
    }
    ASSERT_LT(first + 10, trace.size());
    for (size_t i = first; i < trace.size(); ++i) {
      const TracedCall& call = trace[i];
      const std::string where =
          std::string(logging ? "logging, " : "") + "killed at " + call.line;
      ResetState();
      const ChildStatus status = RunTraced(
          {"-e", "inject=" + call.name +
                     ":signal=SIGKILL:when=" + std::to_string(call.ordinal)},
          logging);
      // A start-up that makes fewer calls of this name than the reference
      // run lets the program finish instead; it must then have succeeded.
      ++attempts;
      if (status.signal == SIGKILL) {
        ++kills;
      } else {
        ASSERT_TRUE(status.Exited(0)) << where;
      }
      const std::string content = ConfContent();
      const std::string log = LogContent();
      const bool replaced = content == newContent_;
      ASSERT_TRUE(replaced || content == oldContent_)
          << where << ": " << Escaped(content);
      const bool logged = logging && log == newLog_;
      EXPECT_TRUE(log == oldLog_ || (replaced && logged))
          << where << ": " << Escaped(log);

      const std::map<std::string, std::string> left = Leftovers();
      EXPECT_LE(left.size(), 1u) << where;
      // What the killed call left in the registry key is not the next
      // call's to touch: it stays as it is, and the next call leaves nothing
      // of its own.
      const std::map<std::string, std::string> leftovers =
          RegistryLeftoverContents();
      const ChildStatus next = RunTool(logging);
      EXPECT_TRUE(next.Exited(0)) << where << ", next call " << next.exitCode;
      EXPECT_EQ(Escaped(ConfContent()),
                Escaped(replaced ? newerContent_ : newContent_))
          << where << ", next call";
      EXPECT_EQ(Leftovers(), left) << where << ", next call";
      EXPECT_EQ(RegistryLeftoverContents(), leftovers)
          << where << ", next call";
      if (logging) {
        const std::string expectedLog =
            log + RecordBytes(conf_, kLine);  // one more record
        EXPECT_EQ(Escaped(LogContent()), Escaped(expectedLog))
            << where << ", next call";
      }
    }
  }
  EXPECT_GE(kills * 10, attempts * 9) << "too few kills landed";
  ReportFigure("crash kills at system-call boundaries", kills);
}

// A child runs a series of calls on the real platform layer and is killed
// at a random moment; this repeats from whatever state the kill left.
TEST_F(CrashTest, KilledAtRandomMomentsOfManyCalls) {
  constexpr int kKills = 400;
  constexpr int kCallsPerChild = 6;
  const std::string base = "[s]\r\nk=0";
  auto lineFor = [](int i) { return "L" + std::to_string(i); };
  // contents[k] is the file after k calls.
  std::vector<std::string> contents = {base};
  auto contentAfter = [&](int k) -> const std::string& {
    while (static_cast<int>(contents.size()) <= k) {
      contents.push_back(contents.back() + "\r\n" +
                         lineFor(static_cast<int>(contents.size())));
    }
    return contents[k];
  };
  auto insert = [&](int i) {
    const std::string line = lineFor(i);
    const InsertRequest request{conf_.c_str(), line.c_str(), TestRegistry::kKey,
                                "[s]",         "",           "",
                                true,          ";",          kLogValue};
    SysError error = 0;
    return InsertWithDefaultEnv(request, &error);
  };
  auto recordFor = [&](int i) {
    return RecordBytes(conf_, lineFor(i), "[s]", "", ";");
  };
  auto restart = [&]() {
    WriteFile(conf_, base);
    registry_.WriteRaw(kLogValue, BinaryValueFile(""));
    return 0;
  };

  int done = restart();
  // The length of one call, to spread the kills over the calls of a child.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(insert(i), ADDLINE_OK);
  const auto callMicros = std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now() - start)
                 .count() /
             20);
  done = restart();
  std::string log;

  std::mt19937 random(20261231);
  std::uniform_int_distribution<long long> delay(0,
                                                 callMicros * kCallsPerChild);
  long long killedInside = 0;
  long long killsMidLog = 0;
  long long tempsLeft = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = done + 1; i <= done + kCallsPerChild; ++i) {
        if (insert(i) != ADDLINE_OK) _exit(1);
      }
      _exit(0);
    }
    const long long wait = delay(random);
    timespec pause{static_cast<time_t>(wait / 1000000),
                   static_cast<long>(wait % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string where = "kill " + std::to_string(kill) + " after " +
                              std::to_string(wait) + " us";
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << where;
    } else {
      ++killedInside;
    }

    // The file is one of the states the calls pass through.
    const std::string content = ConfContent();
    int reached = -1;
    for (int k = done; k <= done + kCallsPerChild; ++k) {
      if (content == contentAfter(k)) reached = k;
    }
    ASSERT_GE(reached, 0) << where << ": " << Escaped(content);
    // Each completed replacement has its record, except perhaps the last.
    std::string withoutLast = log;
    for (int i = done + 1; i < reached; ++i) withoutLast += recordFor(i);
    const std::string withAll =
        reached > done ? withoutLast + recordFor(reached) : withoutLast;
    const std::string actualLog = LogContent();
    ASSERT_TRUE(actualLog == withAll || actualLog == withoutLast)
        << where << ": " << Escaped(actualLog);
    if (actualLog != withAll) ++killsMidLog;
    const std::map<std::string, std::string> left = Leftovers();
    if (!left.empty()) ++tempsLeft;

    // The next call succeeds from there, adds nothing beside the file and
    // leaves what the killed call left, beside the file and in the registry
    // key, as it is.
    const std::map<std::string, std::string> leftovers =
        RegistryLeftoverContents();
    ASSERT_EQ(insert(reached + 1), ADDLINE_OK) << where;
    ASSERT_EQ(ConfContent(), contentAfter(reached + 1)) << where;
    ASSERT_EQ(Leftovers(), left) << where;
    for (const auto& entry : left) {
      unlink(dir_.File(entry.first).c_str());
    }
    ASSERT_EQ(RegistryLeftoverContents(), leftovers) << where;
    log = actualLog + recordFor(reached + 1);
    ASSERT_EQ(Escaped(LogContent()), Escaped(log)) << where;
    done = reached + 1;
    if (done > 200) {
      done = restart();
      log.clear();
    }
  }
  ReportFigure("crash random kills", kKills);
  ReportFigure("crash random kills inside a call", killedInside);
  ReportFigure("crash random kills between rename and log", killsMidLog);
  ReportFigure("crash random kills leaving a temporary file", tempsLeft);
}

}  // namespace
}  // namespace addline::test
