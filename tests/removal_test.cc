// Removing an inserted line: the round trip through the export's insertion
// on every example of the insertion table and on random texts, the choice of
// the copy that goes, and the failures.
#include "removal/removal.h"

#include <gtest/gtest.h>

#include <string>

#include "addline.h"
#include "api/edit_outcome.h"
#include "api/insertion.h"
#include "example_table.h"
#include "fault_env.h"
#include "locate/placement.h"
#include "oracle.h"
#include "random_input.h"
#include "row_name.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Escaped;

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const CodePage kSingleByte;

// Each successful insertion of the examples must be undone byte for byte by
// the removal with the same section and comment markers; a failed one must
// fail the removal the same way.
class RoundTripExampleTest : public ::testing::TestWithParam<test::Example> {};

TEST_P(RoundTripExampleTest, EveryInsertionExample) {
  const test::Example& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("example.ini");
  Env& env = *Env::Default();
  WriteFile(path, c.before);
  const test::ExampleCall& call = c.call;
  const InsertRequest insert{path.c_str(),      call.line,          "",
                             call.sectionBegin, call.sectionEnd,    call.anchor,
                             call.insertAfter,  call.commentMarker, ""};
  SysError error = 0;
  ASSERT_EQ(InsertLine(env, kSingleByte, insert, &error), c.result);
  EXPECT_EQ(ReadFile(path), c.result == ADDLINE_OK ? c.after : c.before);
  const RemoveRequest remove{path, call.line, call.sectionBegin,
                             call.sectionEnd, call.commentMarker};
  EXPECT_EQ(RemoveLine(env, kSingleByte, remove, &error), c.result);
  EXPECT_EQ(ReadFile(path), c.before);
  EXPECT_FALSE(test::Exists(path + ".temp"));
}

INSTANTIATE_TEST_SUITE_P(Examples, RoundTripExampleTest,
                         ::testing::ValuesIn(test::kExamples),
                         test::RowName<test::Example>);

// The round trip holds where the inserted line break is seen as a line
// break by the searches and cannot be taken for a marker: so no marker holds
// CR or LF, and in a double-byte code page no lead byte stands in front of a
// CR or at the end (it would take the CR of the inserted line break as its
// second byte). RoundTripInput makes random inputs such, their texts with
// NUL bytes where asked: the searches see nothing behind one, yet the line
// goes into its own section and is found there again.
class RoundTripInput {
 public:
  RoundTripInput(uint32_t seed, const CodePage& cp, bool nul = false)
      : random_(seed, cp.IsDoubleByte()), cp_(cp), nul_(nul) {}

  std::string Text(size_t maxLength) {
    return WithoutOpenLeadBytes(random_.Text(maxLength, false));
  }
  std::string FileText(size_t maxLength) {
    return WithoutOpenLeadBytes(random_.Text(maxLength, nul_));
  }

  std::string Marker() {
    std::string marker = Text(2);
    for (char& c : marker) {
      if (c == '\r' || c == '\n') c = 'x';
    }
    return marker;
  }

  size_t Pick(size_t n) { return random_.Pick(n); }

 private:
  std::string WithoutOpenLeadBytes(std::string text) const {
    for (size_t i = 0; i < text.size(); ++i) {
      const bool lead = cp_.IsLead(static_cast<unsigned char>(text[i]));
      if (lead && (i + 1 == text.size() || text[i + 1] == '\r')) text[i] = 'k';
    }
    return text;
  }

  test::RandomInput random_;
  const CodePage& cp_;
  bool nul_;
};

void RunRandomRoundTrips(const CodePage& cp, uint32_t seed, int cases,
                         bool nul = false, bool optional = false) {
  RoundTripInput gen(seed, cp, nul);
  MatchOptions options;
  options.sectionEndOptional = optional;
  int checked = 0;
  for (int i = 0; i < cases; ++i) {
    const std::string text = gen.FileText(24);
    const std::string anchor = gen.Text(3);
    const std::string begin = gen.Pick(2) ? gen.Marker() : "";
    const std::string end = gen.Pick(2) ? gen.Marker() : "";
    const std::string marker = gen.Pick(3) ? gen.Marker() : "";
    const bool after = gen.Pick(2) == 1;
    int result = 0;
    const std::string inserted = oracle::InsertIntoText(
        text, "N", begin, end, anchor, after, marker, cp, &result, options);
    const Edit removal = PlanRemoval(result == ADDLINE_OK ? inserted : text,
                                     "N", begin, end, marker, cp, options);
    const std::string where =
        "case " + std::to_string(i) + ": text \"" + Escaped(text) +
        "\" begin \"" + Escaped(begin) + "\" end \"" + Escaped(end) +
        "\" marker \"" + Escaped(marker) + "\" anchor \"" + Escaped(anchor) +
        "\" after " + std::to_string(after);
    if (result != ADDLINE_OK) {
      ASSERT_EQ(ResultCodeOf(removal.outcome), result) << where;
      continue;
    }
    ASSERT_EQ(ResultCodeOf(removal.outcome), ADDLINE_OK) << where;
    const std::string back = ApplyEdit(inserted, removal);
    ASSERT_EQ(Escaped(back), Escaped(text)) << where;
    ++checked;
  }
  // Most cases must reach the round trip, or the generator tests nothing.
  EXPECT_GT(checked, cases / 4);
}

TEST(RoundTripTest, RandomSingleByteTexts) {
  RunRandomRoundTrips(kSingleByte, 1234, 50000);
}

TEST(RoundTripTest, RandomTextsWithNul) {
  RunRandomRoundTrips(kSingleByte, 4321, 50000, true, false);
  RunRandomRoundTrips(kSingleByte, 4322, 50000, true, true);
  RunRandomRoundTrips(CodePage::FromNumber(932), 4323, 50000, true, true);
}

TEST(RoundTripTest, RandomCodePage932Texts) {
  RunRandomRoundTrips(CodePage::FromNumber(932), 932, 50000);
}

struct RemovalCase {
  std::string name, text, line, sectionBegin, sectionEnd, commentMarker;
  int result;
  std::string after;
};

TEST(PlanRemovalTest, WhichCopyGoes) {
  const RemovalCase cases[] = {
      {"the last copy of the section", "N\r\nx\r\nN\r\ny\r\n", "N", "", "", "",
       0, "N\r\nx\r\ny\r\n"},
      {"the last copy of the section, not behind it",
       "[a]\r\nN\r\nN\r\n[b]\r\nN\r\n", "N", "[a]", "[b]", "", 0,
       "[a]\r\nN\r\n[b]\r\nN\r\n"},
      {"a last line takes the line break in front", "a\r\nN", "N", "", "", "",
       0, "a"},
      {"a file that is only the line", "N", "N", "", "", "", 0, ""},
      {"only whole lines match", "xN\r\nNx\r\n N\r\n", "N", "", "", "",
       kLineNotFound, ""},
      {"a lone LF does not end a line", "a\nN\r\n", "N", "", "", "",
       kLineNotFound, ""},
      {"a copy outside the section stays", "N\r\n[a]\r\nx\r\n", "N", "[a]", "",
       "", kLineNotFound, ""},
      {"a copy on the end marker's line stays", "[a]\r\nx\r\nN\r\n", "N", "[a]",
       "N", "", kLineNotFound, ""},
      {"a commented-out begin marker is skipped", ";[a]\r\nN\r\n[a]\r\nx\r\n",
       "N", "[a]", "", ";", kLineNotFound, ""},
      {"a commented line is still a whole line", "a\r\n;N\r\n", ";N", "", "",
       ";", 0, "a\r\n"},
      {"a line holding a line break", "a\r\nN\r\nM\r\nb", "N\r\nM", "", "", "",
       0, "a\r\nb"},
      {"no section begin", "N\r\n", "N", "[a]", "", "",
       ADDLINE_NO_SECTION_BEGIN, ""},
      {"no section end", "N\r\n", "N", "", "[b]", "", ADDLINE_NO_SECTION_END,
       ""},
  };
  for (const RemovalCase& c : cases) {
    const Edit removal =
        PlanRemoval(c.text, c.line, c.sectionBegin, c.sectionEnd,
                    c.commentMarker, kSingleByte, {});
    ASSERT_EQ(ResultCodeOf(removal.outcome), c.result) << c.name;
    if (c.result != ADDLINE_OK) continue;
    EXPECT_EQ(ApplyEdit(c.text, removal), c.after) << c.name;
  }
}

class RemoveLineTest : public ::testing::Test {
 protected:
  RemoveLineTest() : path_(dir_.File("a.ini")), env_(Env::Default()) {}

  int Remove(const std::string& path, const std::string& line) {
    return RemoveLine(env_, kSingleByte, {path, line, "", "", ""}, &error_);
  }

  TempDir dir_;
  std::string path_;
  FaultEnv env_;
  SysError error_ = 0;
};

TEST_F(RemoveLineTest, BadArgumentsTouchNothing) {
  WriteFile(path_, "N\r\n");
  const struct {
    const char* name;
    std::string path, line;
  } cases[] = {
      {"empty file name", "", "N"},
      {"empty line", path_, ""},
      {"NUL in the file name", path_ + std::string("\0x", 2), "N"},
      {"NUL in the line", path_, std::string("N\0", 2)},
  };
  for (const auto& c : cases) {
    env_.Arm(0, FaultEnv::Fault::kNone);
    EXPECT_EQ(Remove(c.path, c.line), ADDLINE_BAD_ARGUMENT) << c.name;
    EXPECT_TRUE(env_.operations().empty()) << c.name;
  }
  EXPECT_EQ(ReadFile(path_), "N\r\n");
}

TEST_F(RemoveLineTest, MissingFileIsNotCreated) {
  EXPECT_EQ(Remove(path_, "N"), ADDLINE_READ_FAILED);
  EXPECT_EQ(error_, ENOENT);
  EXPECT_FALSE(test::Exists(path_));
}

}  // namespace
}  // namespace addline
