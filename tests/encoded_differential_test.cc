// Whole insertions into marked files against the step-by-step oracle: a
// random text in a Latin-1 caller's code page is written as UTF-8 with a
// mark and as UTF-16LE and UTF-16BE with a mark; the oracle runs on the text
// as the caller has it, the library on the file with the caller's strings,
// and the library's file must be the oracle's result written the same way.
// The removal of the line must do to the file what it does to the text.
#include <gtest/gtest.h>

#include <string>

#include "addline.h"
#include "api/edit_outcome.h"
#include "api/insertion.h"
#include "edit_request.h"
#include "locate/placement.h"
#include "oracle.h"
#include "random_input.h"
#include "random_options.h"
#include "removal/removal.h"

namespace addline {
namespace {

using test::Escaped;
using test::RandomInput;
using test::RandomOptions;

// Code page 1252 agrees with Latin-1, and so with Unicode, on ASCII and on
// 0xA0..0xFF; the texts keep to those bytes, so that the files can be
// written here without the converter under test.
constexpr int kCaller = 1252;
constexpr unsigned char kLatin1[] = {0xE9, 0xC9, 0xFC, 0xA0, 0xBB, 0xFF};

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (const char c : latin1) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

struct MarkedForm {
  const char* name;
  std::string (*write)(const std::string& latin1);
};

const MarkedForm kForms[] = {
    {"UTF-8",
     [](const std::string& s) { return "\xEF\xBB\xBF" + Latin1ToUtf8(s); }},
    {"UTF-16LE",
     [](const std::string& s) { return "\xFF\xFE" + test::Widen(s, false); }},
    {"UTF-16BE",
     [](const std::string& s) { return "\xFE\xFF" + test::Widen(s, true); }},
};

// Some bytes of `s` become Latin-1 letters, some ASCII letters upper case.
std::string Vary(RandomInput& gen, std::string s) {
  for (char& c : s) {
    const size_t roll = gen.Pick(10);
    if (roll == 0) c = static_cast<char>(kLatin1[gen.Pick(sizeof kLatin1)]);
    if (roll == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (roll == 2) c = gen.Pick(2) ? ' ' : '\t';
  }
  return s;
}

void RunEncodedDifferential(uint32_t seed, int cases) {
  RandomInput gen(seed, false);
  const CodePage cp = CodePage::FromNumber(kCaller);
  for (int i = 0; i < cases; ++i) {
    const RandomOptions random =
        gen.Pick(2) ? MakeRandomOptions(gen) : RandomOptions();
    const std::string text = Vary(gen, gen.Text(24, true));
    const std::string anchor = Vary(gen, gen.Text(3, false));
    const std::string marker = Vary(gen, gen.Marker());
    const std::string begin = gen.Pick(2) ? Vary(gen, gen.Text(2, false)) : "";
    const std::string end = gen.Pick(2) ? Vary(gen, gen.Text(2, false)) : "";
    const std::string line = gen.Pick(2) ? "N" : "N\xE9";
    const bool after = gen.Pick(2) == 1;
    int expectedResult = 0;
    const std::string expected =
        oracle::InsertIntoText(text, line, begin, end, anchor, after, marker,
                               cp, &expectedResult, random.options);
    EditOptions options;
    options.match = random.options;
    const EditRequest request = test::RequestOf(
        EditKind::kInsert, "unused", line, begin, end, marker, anchor, after);
    for (const MarkedForm& form : kForms) {
      const std::string file = form.write(text);
      const std::string where =
          std::string(form.name) + " case " + std::to_string(i) + ": text \"" +
          Escaped(text) + "\" anchor \"" + Escaped(anchor) + "\" marker \"" +
          Escaped(marker) + "\" begin \"" + Escaped(begin) + "\" end \"" +
          Escaped(end) + "\" line \"" + Escaped(line) + "\" after " +
          std::to_string(after) + random.Describe();
      EditReport report;
      SysError error = 0;
      EditPlan plan;
      const int planned = PlanLineInsertion(*Env::Default(), file, request, cp,
                                            options, &plan, &report, &error);
      ASSERT_EQ(planned, expectedResult) << where;
      if (planned != ADDLINE_OK) continue;
      const std::string inserted = ApplyEdit(file, plan.edit);
      ASSERT_EQ(Escaped(inserted), Escaped(form.write(expected))) << where;

      // No oracle spells out the removal; it must do to the file what it
      // does to the decoded text, which its own tests cover.
      const Edit plain =
          PlanRemoval(expected, line, begin, end, marker, cp, random.options);
      const EditRequest removal =
          test::Removal("unused", line, begin, end, marker);
      EditPlan undo;
      const int unplanned =
          PlanLineRemoval(*Env::Default(), inserted, removal, cp, options,
                          &undo, &report, &error);
      ASSERT_EQ(unplanned, ResultCodeOf(plain.outcome)) << where;
      if (plain.outcome != EditOutcome::kEdit) continue;
      ASSERT_EQ(Escaped(ApplyEdit(inserted, undo.edit)),
                Escaped(form.write(ApplyEdit(expected, plain))))
          << where;
    }
  }
}

TEST(EncodedDifferentialTest, MarkedFilesAgreeWithOracleOnTheDecodedText) {
  RunEncodedDifferential(65001, 20000);
}

}  // namespace
}  // namespace addline
