// Differential fuzzing of the marker searches: every locate routine and the
// whole placement must give exactly what the step-by-step oracle gives, in
// every code page (UTF-16 both ways included) and with every match option,
// on any bytes.
#include <cstdint>
#include <string>

#include "addline.h"
#include "api/edit_outcome.h"
#include "base/code_page.h"
#include "fuzz_input.h"
#include "locate/placement.h"
#include "locate/search.h"
#include "oracle.h"
#include "random_input.h"

namespace {

using addline::fuzz::CString;
using addline::fuzz::Escaped;
using addline::fuzz::Fail;

// The oracle is cubic in the length of the text; longer texts find nothing
// that these do not, only more slowly.
constexpr size_t kMaxText = 320;

void Expect(const char* what, const std::string& text,
            const std::string& pattern, const std::string& marker,
            int64_t actual, int64_t expected) {
  if (actual == expected) return;
  Fail(what, "text \"" + Escaped(text) + "\" pattern \"" + Escaped(pattern) +
                 "\" marker \"" + Escaped(marker) +
                 "\": " + std::to_string(actual) + " instead of " +
                 std::to_string(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kCodePages[] = {0, 932, 936, 949, 950};
  static constexpr addline::Eol kEols[] = {
      addline::Eol::kCrLf, addline::Eol::kLf, addline::Eol::kLfOrCrLf,
      addline::Eol::kLfOrCrLf};
  addline::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t optionFlags = in.Byte();
  // Flags 0xE0 all set: UTF-16, big-endian with flag 16; otherwise the code
  // page numbered by flags % 5.
  const bool utf16 = (flags & 0xE0) == 0xE0;
  const addline::CodePage cp = addline::CodePage::FromNumber(
      utf16 ? ((flags & 16) != 0 ? addline::kUtf16BeCodePage
                                 : addline::kUtf16LeCodePage)
            : kCodePages[flags % 5]);
  const bool after = (flags & 8) != 0;
  addline::MatchOptions options;
  // Option 1: LF lines; option 32: LF or CR LF lines.
  options.eol = kEols[(optionFlags & 1) | ((optionFlags >> 4) & 2)];
  options.ignoreCase = (optionFlags & 2) != 0;
  options.atLineStart = (optionFlags & 4) != 0;
  options.sectionEndOptional = (optionFlags & 8) != 0;
  // In UTF-16 the strings are the input's bytes widened to units, and the
  // text too unless flag 4 asks for its bytes as they are.
  const bool wide = cp.UnitWidth() == 2;
  auto encode = [&](const std::string& s) {
    return wide ? addline::test::Widen(s, cp.IsBigEndian()) : s;
  };
  const std::string pattern = encode(CString(in.String(16)));
  const std::string marker = encode(CString(in.String(8)));
  const std::string moreMarker = encode(CString(in.String(8)));
  if ((optionFlags & 16) != 0) options.moreCommentMarkers.push_back(moreMarker);
  const std::string begin = encode(CString(in.String(8)));
  const std::string end = encode(CString(in.String(8)));
  const std::string line = encode("N");
  const std::string rest = in.Rest(kMaxText);
  const std::string text = wide && (flags & 4) == 0 ? encode(rest) : rest;
  const std::string option = " cp " + std::to_string(cp.number()) +
                             " options " + std::to_string(optionFlags) +
                             " more marker \"" + Escaped(moreMarker) + "\"";

  const oracle::Text t(text, cp);
  const oracle::Text p(pattern, cp);
  int64_t a = addline::FindUncommented(text, pattern, marker, cp, options);
  int64_t e = oracle::FindUncommented(t, p, marker, options);
  Expect("FindUncommented", text, pattern, marker + option, a, e);
  a = addline::FindLastUncommented(text, pattern, marker, cp, options);
  e = oracle::FindLastUncommented(t, p, marker, options);
  Expect("FindLastUncommented", text, pattern, marker + option, a, e);
  a = addline::FindSectionBegin(text, pattern, marker, cp, options);
  e = oracle::FindSectionBegin(t, pattern, marker, options);
  Expect("FindSectionBegin", text, pattern, marker + option, a, e);
  a = addline::FindSectionLength(text, pattern, marker, cp, options);
  e = oracle::FindSectionLength(t, pattern, marker, options);
  Expect("FindSectionLength", text, pattern, marker + option, a, e);
  a = addline::FindInsertOffset(text, pattern, marker, after, cp, options);
  e = oracle::FindInsertOffset(t, pattern, marker, after, options);
  Expect(after ? "FindInsertOffset after" : "FindInsertOffset", text, pattern,
         marker + option, a, e);

  // The whole placement, with the pattern as anchor.
  int expectedResult = 0;
  const std::string expected =
      oracle::InsertIntoText(text, line, begin, end, pattern, after, marker, cp,
                             &expectedResult, options);
  const addline::Edit plan = addline::PlanInsertion(
      text, line, begin, end, pattern, after, marker, cp, options);
  const std::string details = "text \"" + Escaped(text) + "\" begin \"" +
                              Escaped(begin) + "\" end \"" + Escaped(end) +
                              "\" anchor \"" + Escaped(pattern) +
                              "\" marker \"" + Escaped(marker) + "\"" + option;
  const int result = addline::ResultCodeOf(plan.outcome);
  if (result != expectedResult) {
    Fail("PlanInsertion result", details + ": " + std::to_string(result) +
                                     " instead of " +
                                     std::to_string(expectedResult));
  }
  if (plan.outcome == addline::EditOutcome::kEdit) {
    if (plan.offset > text.size()) Fail("PlanInsertion offset", details);
    const std::string actual = addline::ApplyEdit(text, plan);
    if (actual != expected) {
      Fail("PlanInsertion content", details + ": \"" + Escaped(actual) +
                                        "\" instead of \"" + Escaped(expected) +
                                        "\"");
    }
  }
  return 0;
}
