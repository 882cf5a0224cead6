// The checks that the tool adds to an edit: --validate's command split into
// words, the program run through the platform layer (its status, its end by
// a signal, a signal passed on), the store's check of the new content
// before the replacement, and -E's patterns within their linear bound.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "addline.h"
#include "api/edit_plan.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "locate/live_lines.h"
#include "locate/placement.h"
#include "options.h"
#include "regex_pattern.h"
#include "result_codes.h"
#include "row_name.h"
#include "store/conf_file.h"
#include "test_util.h"

namespace addline {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct SplitCase {
  const char* name;
  const char* command;
  bool ok;
  std::vector<std::string> words;
};

class SplitCommandTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandTest, SplitsAsAShellWithoutExpanding) {
  const SplitCase& c = GetParam();
  std::vector<std::string> words;
  ASSERT_EQ(addline_tool::SplitCommand(c.command, &words), c.ok);
  if (c.ok) {
    EXPECT_EQ(words, c.words);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandTest,
    ::testing::Values(
        SplitCase{"Words", "visudo  -cf\t%s", true, {"visudo", "-cf", "%s"}},
        SplitCase{"SingleQuotesKeepEverything",
                  "sh -c 'test -s \"$1\"' sh %s",
                  true,
                  {"sh", "-c", "test -s \"$1\"", "sh", "%s"}},
        SplitCase{"DoubleQuotesKeepBlanksAndSomeEscapes",
                  "a \"b c\\\" \\x $HOME\"",
                  true,
                  {"a", "b c\" \\x $HOME"}},
        SplitCase{
            "BackslashOutsideQuotes", "a\\ b c\\'d", true, {"a b", "c'd"}},
        SplitCase{"QuotesJoinAWord", "x'y'\"z\"w", true, {"xyzw"}},
        SplitCase{"AnEmptyQuotedWord", "cmd '' %s", true, {"cmd", "", "%s"}},
        SplitCase{"NothingToExpand",
                  "echo * ~ $(id) `id` %s",
                  true,
                  {"echo", "*", "~", "$(id)", "`id`", "%s"}},
        SplitCase{"UnclosedSingleQuote", "sh -c 'x %s", false, {}},
        SplitCase{"UnclosedDoubleQuote", "sh -c \"x %s", false, {}},
        SplitCase{"BackslashAtTheEnd", "x %s\\", false, {}}),
    test::RowName<SplitCase>);

TEST(RunProgramTest, StatusesOfTheProgram) {
  Env& env = *Env::Default();
  int status = -1;
  ASSERT_EQ(env.RunProgram({"true"}, -1, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(env.RunProgram({"sh", "-c", "exit 7"}, -1, &status), 0);
  EXPECT_EQ(status, 7);
  ASSERT_EQ(env.RunProgram({"sh", "-c", "kill -9 $$"}, -1, &status), 0);
  EXPECT_EQ(status, 128 + SIGKILL);
  // Its standard input is empty: a program that reads it ends.
  ASSERT_EQ(
      env.RunProgram({"sh", "-c", "read x && exit 1; exit 0"}, -1, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(env.RunProgram({"addline-no-such-program"}, -1, &status), ENOENT);
  EXPECT_EQ(env.RunProgram({"/"}, -1, &status), EACCES);
  EXPECT_EQ(env.RunProgram({}, -1, &status), EINVAL);
}

// A termination signal to the caller while the program runs goes to the
// program; the caller outlives it, sees it end, and can clean up.
TEST(RunProgramTest, ATerminationSignalIsPassedOn) {
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    dup2(started[1], 2);
    close(started[0]);
    int status = -1;
    const SysError error = Env::Default()->RunProgram(
        {"sh", "-c", "echo started >&2; exec sleep 30"}, -1, &status);
    _exit(error == 0 && status == 128 + SIGTERM ? 0 : 1);
  }
  close(started[1]);
  char word[8] = {};
  ASSERT_EQ(read(started[0], word, 7), 7);
  close(started[0]);
  EXPECT_STREQ(word, "started");
  ASSERT_EQ(kill(caller, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status)) << "the caller itself was ended";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class NewContentCheckTest : public ::testing::Test {
 protected:
  NewContentCheckTest() : path_(dir_.File("app.conf")) {
    WriteFile(path_, "a=1\n");
  }

  // One replacement with `check`; its verdict.
  ContentVerdict Replace(const NewContentCheck& check, bool* replaced) {
    Env& env = *Env::Default();
    std::unique_ptr<FileClaim> claim;
    std::string text;
    SysError error = 0;
    EXPECT_TRUE(ReadConfFile(env, &text, path_, &error));
    EXPECT_EQ(env.ClaimFile(path_, &claim), 0);
    ContentVerdict verdict = ContentVerdict::kAccepted;
    *replaced = ReplaceConfFile(env, *claim, {text, "b=2\n"}, path_, &error,
                                check, &verdict);
    EXPECT_TRUE(*replaced || error == 0) << error;
    return verdict;
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(NewContentCheckTest, TheCheckSeesTheWholeNewContentBesideTheFile) {
  std::string seen;
  std::string where;
  bool replaced = false;
  EXPECT_EQ(Replace(
                [&](const std::string& tempPath, int) {
                  where = tempPath;
                  seen = ReadFile(tempPath);
                  return true;
                },
                &replaced),
            ContentVerdict::kAccepted);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(seen, "a=1\nb=2\n");
  EXPECT_EQ(where.substr(0, dir_.path().size()), dir_.path());
  EXPECT_EQ(ReadFile(path_), "a=1\nb=2\n");
  EXPECT_FALSE(test::Exists(where));
}

TEST_F(NewContentCheckTest, ARefusalOrAChangedContentReplacesNothing) {
  const struct {
    const char* name;
    NewContentCheck check;
    ContentVerdict verdict;
    // What the check itself left at the temporary name, which is not the
    // call's to remove.
    bool leftover;
  } cases[] = {
      {"refused", [](const std::string&, int) { return false; },
       ContentVerdict::kRefused, false},
      {"appended to",
       [](const std::string& tempPath, int) {
         const int fd = open(tempPath.c_str(), O_WRONLY | O_APPEND);
         const bool written = fd >= 0 && write(fd, "evil=1\n", 7) == 7;
         close(fd);
         return written;
       },
       ContentVerdict::kChangedByCheck, false},
      {"made writable by all",
       [](const std::string& tempPath, int) {
         return chmod(tempPath.c_str(), 0666) == 0;
       },
       ContentVerdict::kChangedByCheck, false},
      {"replaced by another file",
       [](const std::string& tempPath, int) {
         WriteFile(tempPath + ".x", "other\n");
         return rename((tempPath + ".x").c_str(), tempPath.c_str()) == 0;
       },
       ContentVerdict::kChangedByCheck, true},
  };
  for (const auto& c : cases) {
    WriteFile(path_, "a=1\n");
    bool replaced = true;
    EXPECT_EQ(Replace(c.check, &replaced), c.verdict) << c.name;
    EXPECT_FALSE(replaced) << c.name;
    EXPECT_EQ(ReadFile(path_), "a=1\n") << c.name;
    std::vector<std::string> expected = {"app.conf"};
    if (c.leftover) expected.push_back("app.conf.temp");
    EXPECT_EQ(Names(dir_.path()), expected) << c.name;
    if (c.leftover) unlink((path_ + ".temp").c_str());
  }
}

// The program of --validate runs through the platform layer, so a fault
// there fails the edit as a refusal would: the file stays as it was.
TEST_F(NewContentCheckTest, AFaultingProgramRunRefusesTheEdit) {
  FaultEnv env(Env::Default());
  EditOptions options;
  SysError runError = 0;
  options.validate = [&](const std::string& tempPath, int) {
    int status = 0;
    runError = env.RunProgram({"test", "-s", tempPath}, -1, &status);
    return runError == 0 && status == 0;
  };
  EditRequest request;
  request.confFile = path_;
  request.line = "b=2";
  EditReport report;
  SysError error = 0;
  env.Disarm();
  ASSERT_EQ(InsertLine(env, CodePage(), request, options, &report, &error),
            ADDLINE_OK);
  EXPECT_EQ(ReadFile(path_), "b=2\r\na=1\n");
  const std::vector<std::string> operations = env.operations();
  const auto run =
      std::find(operations.begin(), operations.end(), "run-program");
  ASSERT_NE(run, operations.end());

  WriteFile(path_, "a=1\n");
  env.Arm(static_cast<int>(run - operations.begin()) + 1,
          FaultEnv::Fault::kError, EAGAIN);
  EXPECT_EQ(InsertLine(env, CodePage(), request, options, &report, &error),
            kValidationRefused);
  EXPECT_EQ(runError, EAGAIN);
  EXPECT_EQ(ReadFile(path_), "a=1\n");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"app.conf"});
}

// RE2 decides a line in time linear in it for every pattern; the tool hands
// it each line's live part once, and takes no pattern whose program exceeds
// kMaxProgramSize, so a whole search costs at most the text's length times
// that many steps.
TEST(RegexBoundTest, HostilePatternsAndLongLinesStayWithinTheBound) {
  if (!addline_tool::RegexAvailable()) GTEST_SKIP() << "built without RE2";
  const std::string longLine = std::string(1 << 20, 'a') + "!\n";
  std::string manyLines;
  for (int i = 0; i < 50000; ++i) manyLines += "aaaaaaaaaaaaaaaaaaaa # x\n";
  const struct {
    const char* pattern;
    const std::string* text;
  } cases[] = {
      {"(a+)+$", &longLine},           {"(a|aa)*b", &longLine},
      {"(a*)*(a*)*(a*)*c", &longLine}, {"(x+x+)+y", &manyLines},
      {"^(a|a?)+z$", &manyLines},      {"(a{100}){10}b", &manyLines},
  };
  for (const auto& c : cases) {
    std::string why;
    const std::unique_ptr<AnchorPattern> pattern =
        addline_tool::CompileAnchorPattern(c.pattern, false, false, &why);
    ASSERT_NE(pattern, nullptr) << c.pattern << ": " << why;
    EXPECT_LE(addline_tool::ProgramSizeOf(*pattern),
              addline_tool::kMaxProgramSize);
    const LinePredicate predicate =
        PatternPredicate(*Env::Default(), *pattern, kUtf8CodePage);
    PlacementChoices choices;
    choices.anchorPattern = &predicate;
    MatchOptions options;
    options.eol = Eol::kLf;
    TextLine target;
    const Edit edit =
        PlanReplacement(*c.text, "new", "", "", c.pattern, true, "#",
                        CodePage(), options, choices, &target);
    EXPECT_EQ(edit.outcome, EditOutcome::kLineNotFound) << c.pattern;
    // Each byte of the text went to the engine at most once.
    EXPECT_LE(addline_tool::BytesMatched(*pattern), c.text->size())
        << c.pattern;
  }
  // Patterns beyond what the engine takes are refused, not run.
  for (const char* refused :
       {"(a{1000}){1000}", "((((a{100}){100}){100}){100})", "(a)\\1"}) {
    std::string why;
    EXPECT_EQ(addline_tool::CompileAnchorPattern(refused, false, false, &why),
              nullptr)
        << refused;
    EXPECT_FALSE(why.empty()) << refused;
  }
}

// The line-start rule puts the pattern in a group of its own: a pattern that
// would close that group is no pattern.
TEST(RegexBoundTest, TheLineStartRuleCannotBeEscaped) {
  if (!addline_tool::RegexAvailable()) GTEST_SKIP() << "built without RE2";
  std::string why;
  EXPECT_EQ(addline_tool::CompileAnchorPattern("x)|(y", false, true, &why),
            nullptr);
  const std::unique_ptr<AnchorPattern> port =
      addline_tool::CompileAnchorPattern("Port\\s", true, true, &why);
  ASSERT_NE(port, nullptr) << why;
  EXPECT_TRUE(port->Matches("  port 22"));
  EXPECT_FALSE(port->Matches("x Port 22"));
  EXPECT_FALSE(port->Matches("Portal"));
}

}  // namespace
}  // namespace addline
