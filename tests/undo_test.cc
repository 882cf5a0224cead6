// Undoing a change log on the registry stand-in: every record newest first,
// a stop at the first record that cannot be undone, and values that must not
// be touched.
#include "removal/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "random_input.h"
#include "removal/removal.h"
#include "row_name.h"
#include "store/change_log.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;
using test::Escaped;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const CodePage kSingleByte;
constexpr const char* kKey = "Software\\Test";
constexpr const char* kValue = "Log";
const std::string kBinaryType = Bytes("\x03\0\0\0");

class UndoTest : public ::testing::Test {
 protected:
  UndoTest() : env_(Env::Default()) {
    setenv("ADDLINE_REGISTRY_ROOT", dir_.path().c_str(), 1);
    const std::string key = dir_.File("HKEY_LOCAL_MACHINE/Software/Test");
    mkdir(dir_.File("HKEY_LOCAL_MACHINE").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software").c_str(), 0700);
    mkdir(key.c_str(), 0700);
    valuePath_ = key + "/" + kValue;
  }
  ~UndoTest() override { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  // Inserts through the export's flow with logging, as an installer would.
  void Insert(const std::string& file, const std::string& line,
              const std::string& begin, const std::string& end,
              const std::string& anchor, bool after) {
    const InsertRequest request{file.c_str(),  line.c_str(), kKey,
                                begin.c_str(), end.c_str(),  anchor.c_str(),
                                after,         ";",          kValue};
    SysError error = 0;
    ASSERT_EQ(InsertLine(*Env::Default(), kSingleByte, request, &error),
              ADDLINE_OK)
        << line;
  }

  int Undo(UndoReport* report) {
    SysError error = 0;
    return UndoChangeLog(env_, kSingleByte, kKey, kValue, report, &error);
  }

  TempDir dir_;
  FaultEnv env_;
  std::string valuePath_;
};

// Each record is undone with the choices of the call that wrote it: one set
// of choices for the whole log would take the user's own copy of the line
// out of one of these two files, since one was edited with ignore case and
// the other without, and the other reading finds the other section.
TEST_F(UndoTest, EachRecordIsUndoneWithItsOwnChoices) {
  const std::string caseless = dir_.File("caseless.ini");
  const std::string exact = dir_.File("exact.ini");
  const std::string caselessBefore = "[A]\r\nk=1\r\n[a]\r\nnew=1\r\n[c]\r\n";
  const std::string exactBefore = "[A]\r\nnew=1\r\n[a]\r\nk=1\r\n[c]\r\n";
  WriteFile(caseless, caselessBefore);
  WriteFile(exact, exactBefore);
  const auto insert = [](const std::string& file, bool ignoreCase) {
    const InsertRequest request{file.c_str(), "new=1", kKey, "[a]", "[",
                                "",           false,   ";",  kValue};
    EditOptions options;
    options.match.ignoreCase = ignoreCase;
    EditReport report;
    SysError error = 0;
    ASSERT_EQ(InsertLine(*Env::Default(), kSingleByte, request, options,
                         &report, &error),
              ADDLINE_OK);
  };
  insert(caseless, true);
  insert(exact, false);
  EXPECT_EQ(ReadFile(caseless),
            "[A]\r\nnew=1\r\nk=1\r\n[a]\r\nnew=1\r\n[c]\r\n");
  EXPECT_EQ(ReadFile(exact), "[A]\r\nnew=1\r\n[a]\r\nnew=1\r\nk=1\r\n[c]\r\n");

  UndoReport report;
  ASSERT_EQ(Undo(&report), ADDLINE_OK);
  EXPECT_EQ(report.undone, 2u);
  EXPECT_EQ(ReadFile(caseless), caselessBefore);
  EXPECT_EQ(ReadFile(exact), exactBefore);
}

TEST_F(UndoTest, UndoesEveryRecordNewestFirst) {
  const std::string a = dir_.File("a.ini");
  const std::string b = dir_.File("b.ini");
  const std::string aBefore = "[s]\r\nx=1\r\n[t]\r\ny=1";
  const std::string bBefore = "k=1\r\n";
  WriteFile(a, aBefore);
  WriteFile(b, bBefore);
  Insert(a, "N", "", "", "", false);
  Insert(b, "k=2", "", "", "k=", true);
  // The same line again, in a section behind the first copy: undoing the
  // older, whole-file record first would take this copy for its own, and
  // this record would then find none.
  Insert(a, "N", "[t]", "", "", false);
  Insert(a, "M", "[s]", "[t]", "", true);
  ASSERT_EQ(ReadFile(a), "N\r\n[s]\r\nx=1\r\nM\r\n[t]\r\nN\r\ny=1");
  ASSERT_NE(ReadFile(a), aBefore);

  UndoReport report;
  EXPECT_EQ(Undo(&report), ADDLINE_OK);
  EXPECT_EQ(report.records, 4u);
  EXPECT_EQ(report.undone, 4u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(ReadFile(a), aBefore);
  EXPECT_EQ(ReadFile(b), bBefore);
  EXPECT_EQ(ReadFile(valuePath_), kBinaryType);

  // An empty change log is nothing to undo.
  EXPECT_EQ(Undo(&report), ADDLINE_OK);
  EXPECT_EQ(ReadFile(valuePath_), kBinaryType);
}

// The records of one file that follow each other in the change log are
// undone in one replacement of the file and one rewrite of the change log,
// each planned on the text that the ones before it left.
TEST_F(UndoTest, ConsecutiveRecordsOfAFileAreOneReplacement) {
  const std::string a = dir_.File("a.ini");
  const std::string b = dir_.File("b.ini");
  WriteFile(a, "x=1\r\n");
  WriteFile(b, "y=1\r\n");
  for (const char* line : {"N", "N", "M"}) Insert(a, line, "", "", "", false);
  Insert(b, "B", "", "", "", false);
  // The newest copy of N goes first, behind it the older one.
  Insert(a, "N", "", "", "x=1", true);
  Insert(a, "O", "", "", "", false);
  ASSERT_EQ(ReadFile(a), "O\r\nM\r\nN\r\nN\r\nx=1\r\nN\r\n");

  env_.Arm(0, FaultEnv::Fault::kNone);
  UndoReport report;
  ASSERT_EQ(Undo(&report), ADDLINE_OK);
  EXPECT_EQ(report.undone, 6u);
  EXPECT_EQ(ReadFile(a), "x=1\r\n");
  EXPECT_EQ(ReadFile(b), "y=1\r\n");
  EXPECT_EQ(ReadFile(valuePath_), kBinaryType);
  const std::vector<std::string>& operations = env_.operations();
  // a's two newest records, b's, a's three oldest.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "replace"), 3);
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "commit-value"),
            3);
}

TEST_F(UndoTest, KeepsExactlyTheRecordsThatCannotBeUndone) {
  const std::string a = dir_.File("a.ini");
  const std::string gone = dir_.File("gone.ini");
  WriteFile(a, "x=1\r\n");
  WriteFile(gone, "");
  Insert(a, "N1", "", "", "", false);
  const std::string oneRecord = ReadFile(valuePath_);
  Insert(gone, "G", "", "", "", false);
  const std::string twoRecords = ReadFile(valuePath_);
  Insert(a, "N2", "", "", "", false);
  Insert(a, "N3", "", "", "", false);
  // Somebody took N2 out by hand, and the file of G is gone.
  WriteFile(a, "N3\r\nN1\r\nx=1\r\n");
  std::remove(gone.c_str());

  UndoReport report;
  SysError error = 0;
  EXPECT_EQ(UndoChangeLog(env_, kSingleByte, kKey, kValue, &report, &error),
            kLineNotFound);
  EXPECT_EQ(report.records, 4u);
  EXPECT_EQ(report.undone, 2u);
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_EQ(report.failures[0].record, 3u);
  EXPECT_EQ(report.failures[0].fields.line, "N2");
  EXPECT_EQ(report.failures[0].result, kLineNotFound);
  EXPECT_EQ(report.failures[1].record, 2u);
  EXPECT_EQ(report.failures[1].fields.confFile, gone);
  EXPECT_EQ(report.failures[1].result, ADDLINE_READ_FAILED);
  EXPECT_EQ(report.failures[1].error, ENOENT);
  EXPECT_FALSE(report.rewriteFailed);
  EXPECT_EQ(ReadFile(a), "x=1\r\n");
  EXPECT_FALSE(test::Exists(gone));
  // The records not undone stay, byte for byte and in their order.
  const std::string recordOfG = twoRecords.substr(oneRecord.size());
  const std::string all = ReadFile(valuePath_);
  std::string n2;
  ASSERT_TRUE(EncodeChangeLogRecord({a, "N2", "", "", ";"}, &n2));
  EXPECT_EQ(all, kBinaryType + recordOfG + n2);
}

TEST_F(UndoTest, ValuesThatAreNoChangeLogChangeNothing) {
  const std::string a = dir_.File("a.ini");
  WriteFile(a, "x=1\r\n");
  Insert(a, "N", "", "", "", false);
  const std::string record = ReadFile(valuePath_).substr(4);
  const struct {
    const char* name;
    std::string value;  // the stand-in's file: type, then data
    int result;
  } cases[] = {
      {"a record cut short", kBinaryType + record + Bytes("\x01\0"),
       kChangeLogMalformed},
      {"a string value", Bytes("\x01\0\0\0") + record, kChangeLogMalformed},
  };
  for (const auto& c : cases) {
    WriteFile(valuePath_, c.value);
    UndoReport report;
    EXPECT_EQ(Undo(&report), c.result) << c.name;
    EXPECT_FALSE(report.defect.message.empty()) << c.name;
    EXPECT_EQ(report.undone, 0u) << c.name;
    EXPECT_EQ(ReadFile(a), "N\r\nx=1\r\n") << c.name;
    EXPECT_EQ(ReadFile(valuePath_), c.value) << c.name;
  }
  std::remove(valuePath_.c_str());
  UndoReport report;
  SysError error = 0;
  EXPECT_EQ(UndoChangeLog(env_, kSingleByte, kKey, kValue, &report, &error),
            ADDLINE_LOG_FAILED);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(UndoChangeLog(env_, kSingleByte, "Software\\Missing", kValue,
                          &report, &error),
            ADDLINE_LOG_FAILED);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ReadFile(a), "N\r\nx=1\r\n");
}

// Each record's rewrite is prepared before its line is taken out and
// committed right after: a failed preparation leaves the line and its
// record, a failed commit is the one case where a line is out and its record
// still listed, and it is reported.
TEST_F(UndoTest, AFailedRewriteIsReported) {
  const std::string a = dir_.File("a.ini");
  WriteFile(a, "x=1\r\n");
  Insert(a, "N", "", "", "", false);
  const std::string logged = ReadFile(valuePath_);
  const std::string inserted = ReadFile(a);

  // Find the rewrite's steps among the operations of a successful undo,
  // then fail each on the same state.
  env_.Arm(0, FaultEnv::Fault::kNone);
  UndoReport report;
  ASSERT_EQ(Undo(&report), ADDLINE_OK);
  const std::vector<std::string> operations = env_.operations();
  for (const bool commit : {false, true}) {
    const auto step = std::find(operations.begin(), operations.end(),
                                commit ? "commit-value" : "prepare-value");
    ASSERT_NE(step, operations.end());
    WriteFile(a, inserted);
    WriteFile(valuePath_, logged);
    env_.Arm(static_cast<int>(step - operations.begin()) + 1,
             FaultEnv::Fault::kError, EACCES);

    report = UndoReport();
    SysError error = 0;
    EXPECT_EQ(UndoChangeLog(env_, kSingleByte, kKey, kValue, &report, &error),
              ADDLINE_LOG_FAILED)
        << commit;
    EXPECT_EQ(error, EACCES) << commit;
    EXPECT_EQ(report.rewriteFailed, commit);
    EXPECT_EQ(report.undone, commit ? 1u : 0u);
    EXPECT_EQ(report.failures.size(), commit ? 0u : 1u);
    EXPECT_EQ(ReadFile(a), commit ? "x=1\r\n" : inserted) << commit;
    EXPECT_EQ(ReadFile(valuePath_), logged) << commit;
  }
}

// One step of an exact-undo row: an edit through the shared step, logged.
struct Step {
  EditKind kind;
  const char* line;
  const char* anchor;
  bool after;
};

struct ExactUndoCase {
  const char* name;
  std::string before;
  std::vector<Step> steps;
  // The file after the steps; the user's own edit then turns it into
  // `edited` (empty: no edit), and undo must give `undone`.
  std::string after;
  std::string edited;
  std::string undone;
};

class ExactUndoTest : public UndoTest,
                      public ::testing::WithParamInterface<ExactUndoCase> {};

// A pattern that holds where its text is in the live part, for the records
// of -E without a regular-expression engine.
class SubstringPattern final : public AnchorPattern {
 public:
  explicit SubstringPattern(std::string_view text) : text_(text) {}
  bool Matches(std::string_view live) const override {
    return live.find(text_) != std::string_view::npos;
  }

 private:
  std::string text_;
};

TEST_P(ExactUndoTest, TakesBackExactlyWhatWasDone) {
  const ExactUndoCase& c = GetParam();
  const std::string file = dir_.File("app.conf");
  WriteFile(file, c.before);
  EditOptions options;
  options.eolFromText = true;
  options.eolWithoutBreaks = Eol::kLf;
  options.breakAfterLastLine = true;
  options.match.sectionEndOptional = true;
  for (const Step& step : c.steps) {
    EditRequest request;
    request.kind = step.kind;
    request.confFile = file;
    request.line = step.line;
    request.sectionBegin = "[s]";
    request.sectionEnd = "[";
    request.commentMarker = "#";
    request.anchor = step.anchor;
    request.insertAfter = step.after;
    request.logKey = kKey;
    request.logValue = kValue;
    request.toolCaller = true;
    EditReport report;
    SysError error = 0;
    const bool removal =
        step.kind == EditKind::kRemove || step.kind == EditKind::kRemoveAll;
    ASSERT_EQ(removal ? RemoveLine(*Env::Default(), kSingleByte, request,
                                   options, &report, &error)
                      : InsertLine(*Env::Default(), kSingleByte, request,
                                   options, &report, &error),
              ADDLINE_OK)
        << step.line;
  }
  ASSERT_EQ(Escaped(ReadFile(file)), Escaped(c.after));
  if (!c.edited.empty()) WriteFile(file, c.edited);
  UndoReport report;
  SysError error = 0;
  EditOptions undoOptions;
  undoOptions.breakAfterLastLine = true;
  undoOptions.eolWithoutBreaks = Eol::kLf;
  EXPECT_EQ(UndoChangeLog(env_, kSingleByte, kKey, kValue, undoOptions, &report,
                          &error),
            ADDLINE_OK)
      << (report.failures.empty() ? 0 : report.failures.front().result);
  EXPECT_EQ(Escaped(ReadFile(file)), Escaped(c.undone));
  EXPECT_EQ(ReadFile(valuePath_), kBinaryType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactUndoTest,
    ::testing::Values(
        // The user's own copy of the line behind ours in the same section:
        // the last copy of the section is hers.
        ExactUndoCase{"InsertedBehindTheAnchorWithTheUsersCopyBehind",
                      "[s]\nA=1\nB=1\nX=1\n[t]\n",
                      {{EditKind::kInsert, "X=1", "A=", true}},
                      "[s]\nA=1\nX=1\nB=1\nX=1\n[t]\n",
                      "",
                      "[s]\nA=1\nB=1\nX=1\n[t]\n"},
        ExactUndoCase{"InsertedAtTheSectionStartWithTheUsersCopyBehind",
                      "[s]\nB=1\nX=1\n",
                      {{EditKind::kInsert, "X=1", "", false}},
                      "[s]\nX=1\nB=1\nX=1\n",
                      "",
                      "[s]\nB=1\nX=1\n"},
        // Her copy put in front of ours after the insertion.
        ExactUndoCase{"TheUsersCopyInFrontAddedLater",
                      "[s]\nA=1\nB=1\n",
                      {{EditKind::kInsert, "X=1", "B=", false}},
                      "[s]\nA=1\nX=1\nB=1\n",
                      "[s]\nX=1\nA=1\nX=1\nB=1\n",
                      "[s]\nX=1\nA=1\nB=1\n"},
        // The file edited around the line: the insertion would go elsewhere
        // now, so the last copy goes, as for records without an anchor.
        ExactUndoCase{"EditedAroundItTheLastCopyGoes",
                      "[s]\nA=1\nB=1\n",
                      {{EditKind::kInsert, "X=1", "A=", true}},
                      "[s]\nA=1\nX=1\nB=1\n",
                      "[s]\nB=1\nX=1\nC=1\n",
                      "[s]\nB=1\nC=1\n"},
        ExactUndoCase{"TheLastLineGetsBackItsMissingBreak",
                      "[s]\nA=1",
                      {{EditKind::kInsert, "X=1", "", true}},
                      "[s]\nA=1\nX=1\n",
                      "",
                      "[s]\nA=1"},
        ExactUndoCase{"AReplacedLineComesBack",
                      "[s]\n#X=0\nX=1\nX=2\n",
                      {{EditKind::kSet, "X=9", "X=", false}},
                      "[s]\n#X=0\nX=9\nX=2\n",
                      // Her own X=9 behind the one set put in.
                      "[s]\n#X=0\nX=9\nX=2\nX=9\n",
                      "[s]\n#X=0\nX=1\nX=2\nX=9\n"},
        ExactUndoCase{"AReplacedLastLineComesBack",
                      "[s]\nX=1\nX=2\n",
                      {{EditKind::kSet, "X=9", "X=", true}},
                      "[s]\nX=1\nX=9\n",
                      "",
                      "[s]\nX=1\nX=2\n"},
        ExactUndoCase{"SetThatInsertedIsAnInsertion",
                      "[s]\n#X=1\nA=1\n",
                      {{EditKind::kSet, "X=9", "X=", true}},
                      "[s]\n#X=1\nA=1\nX=9\n",
                      "",
                      "[s]\n#X=1\nA=1\n"},
        // Every copy taken out, neighbours of the same text around them.
        // Each copy goes back next to the line it stood behind, or in
        // front of, whichever names one place: the first copy in front of
        // the first A, the last one behind the only C, the others behind
        // the copies in front of them.
        ExactUndoCase{"EveryCopyComesBackInItsPlace",
                      "[s]\nX\nA\nX\nX\nC\nA\nX\n[t]\nX\n",
                      {{EditKind::kRemoveAll, "X", "", false}},
                      "[s]\nA\nC\nA\n[t]\nX\n",
                      "",
                      "[s]\nX\nA\nX\nX\nC\nA\nX\n[t]\nX\n"},
        ExactUndoCase{"ARemovedLastLineComesBack",
                      "[s]\nA\nX",
                      {{EditKind::kRemove, "X", "", false}},
                      "[s]\nA",
                      "",
                      "[s]\nA\nX"},
        ExactUndoCase{"InsertThenRemoveThenUndoBoth",
                      "[s]\nA\n",
                      {{EditKind::kInsert, "X", "A", true},
                       {EditKind::kRemove, "A", "", false}},
                      "[s]\nX\n",
                      "",
                      "[s]\nA\n"}),
    test::RowName<ExactUndoCase>);

// A record of -E keeps its pattern; undo compiles it again, and without a
// compiler (a build without regular expressions) leaves the record as it is.
TEST_F(UndoTest, ARecordOfAPatternNeedsItsCompiler) {
  const std::string file = dir_.File("app.conf");
  WriteFile(file, "[s]\nPort 22\n#Port 1\nPort 23\n");
  const SubstringPattern pattern("Port");
  EditOptions options;
  options.eolFromText = true;
  options.anchorPattern = &pattern;
  EditRequest request;
  request.kind = EditKind::kSet;
  request.confFile = file;
  request.line = "Port 2222";
  request.anchor = "Port";
  request.insertAfter = true;
  request.commentMarker = "#";
  request.logKey = kKey;
  request.logValue = kValue;
  request.toolCaller = true;
  EditReport edited;
  SysError error = 0;
  ASSERT_EQ(InsertLine(*Env::Default(), kSingleByte, request, options, &edited,
                       &error),
            ADDLINE_OK);
  ASSERT_EQ(ReadFile(file), "[s]\nPort 22\n#Port 1\nPort 2222\n");

  UndoReport report;
  EXPECT_EQ(Undo(&report), kChangeLogMalformed);
  EXPECT_EQ(ReadFile(file), "[s]\nPort 22\n#Port 1\nPort 2222\n");
  EditOptions undoOptions;
  std::vector<std::string> compiled;
  undoOptions.compilePattern = [&](std::string_view text, bool, bool,
                                   std::string*) {
    compiled.emplace_back(text);
    return std::unique_ptr<AnchorPattern>(new SubstringPattern(text));
  };
  EXPECT_EQ(UndoChangeLog(env_, kSingleByte, kKey, kValue, undoOptions, &report,
                          &error),
            ADDLINE_OK);
  EXPECT_EQ(compiled, std::vector<std::string>{"Port"});
  EXPECT_EQ(ReadFile(file), "[s]\nPort 22\n#Port 1\nPort 23\n");
}

}  // namespace
}  // namespace addline
