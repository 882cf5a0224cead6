// The double-byte line walks: the character starts that a block's lead bytes
// give, carried from block to block, and the searches that decide lines on
// them, against the oracle on every short text of a small alphabet that holds
// what matters (a lead byte, a byte that may lead or trail, the marker's and
// the pattern's bytes, CR and LF), and behind a run that puts them at the
// ends of 64-byte blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "locate/block_masks.h"
#include "locate/double_byte.h"
#include "locate/line_carry.h"
#include "locate_agreement.h"
#include "oracle.h"
#include "random_input.h"

namespace addline {
namespace {

using test::Escaped;

// The carry, against the bit-by-bit reading of a block: every combination
// of line starts and events in the low ten bits, with the line running in
// pending or not, and above them no line start and either no event (the
// carry runs off the block) or an event at bit 63 or at bit 10.
TEST(LineCarryTest, EveryLowPatternAgreesWithTheBitByBitReading) {
  constexpr int kLow = 10;
  const uint64_t highs[] = {0, uint64_t{1} << 63, uint64_t{1} << kLow};
  for (uint64_t starts = 0; starts < (1u << kLow); ++starts) {
    for (uint64_t low = 0; low < (1u << kLow); ++low) {
      for (const uint64_t high : highs) {
        for (const bool pendingIn : {false, true}) {
          const uint64_t events = low | high;
          // A line is undecided from its start up to its first event.
          bool undecided = pendingIn;
          uint64_t first = 0;
          uint64_t leading = 0;
          for (int i = 0; i < 64; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            if (starts & bit) undecided = true;
            if (!undecided) continue;
            if (events & bit) {
              first |= bit;
              undecided = false;
            } else {
              leading |= bit;
            }
          }
          bool pending = pendingIn;
          const LineCarry carry = CarryThroughLines(starts, events, &pending);
          ASSERT_EQ(carry.first, first) << "starts " << starts << " events "
                                        << events << " pending " << pendingIn;
          ASSERT_EQ(carry.leading, leading)
              << "starts " << starts << " events " << events << " pending "
              << pendingIn;
          ASSERT_EQ(pending, undecided) << "starts " << starts << " events "
                                        << events << " pending " << pendingIn;
        }
      }
    }
  }
}

TEST(CharStartMaskTest, AgreesWithCharStarts) {
  const CodePage cp = CodePage::FromNumber(932);
  std::mt19937 random(932);
  const char kBytes[] = {'\x81', '\x82', '\xe0', 'k', '\n', '\xa0'};
  for (int round = 0; round < 2000; ++round) {
    // Long lead runs now and then, across block boundaries.
    std::string text;
    const size_t size = random() % 300;
    const bool runs = random() % 2 == 0;
    while (text.size() < size) {
      text += runs && random() % 8 == 0 ? std::string(random() % 140, '\x81')
                                        : std::string(1, kBytes[random() % 6]);
    }
    CharStarts starts(text, cp);
    uint64_t trail = 0;
    for (size_t at = 0; at < text.size(); at += 64) {
      const size_t length = std::min<size_t>(64, text.size() - at);
      uint64_t leads = 0;
      for (size_t i = 0; i < length; ++i) {
        if (IsLead(cp, text[at + i])) leads |= uint64_t{1} << i;
      }
      const uint64_t mask = CharStartMask(leads, length, &trail);
      for (size_t i = 0; i < length; ++i) {
        ASSERT_EQ((mask >> i & 1) != 0, starts.StartsChar(at + i))
            << "offset " << at + i << " of \"" << Escaped(text) << "\"";
      }
    }
  }
}

struct ShortTextCase {
  const char* name;
  const char* pattern;
  const char* marker;
};

class DoubleByteShortTextTest : public ::testing::TestWithParam<ShortTextCase> {
};

// Every text of up to four bytes of the alphabet, alone and behind a prefix
// that puts it at the end of the first block, in code page 932, with every
// line break rule and with ignore case and the line-start rule.
TEST_P(DoubleByteShortTextTest, EveryShortTextAgreesWithOracle) {
  const CodePage cp = CodePage::FromNumber(932);
  const std::string alphabet = std::string("\x81\x82k;\r\nA", 7);
  const std::string pattern = GetParam().pattern;
  const std::string marker = GetParam().marker;
  const std::string prefixes[] = {"", std::string(61, 'x'),
                                  std::string(60, 'x') + "\x82"};
  for (const std::string& prefix : prefixes) {
    for (size_t length = 0; length <= 4; ++length) {
      size_t count = 1;
      for (size_t i = 0; i < length; ++i) count *= alphabet.size();
      for (size_t code = 0; code < count; ++code) {
        std::string text = prefix;
        for (size_t i = 0, c = code; i < length; ++i, c /= alphabet.size()) {
          text += alphabet[c % alphabet.size()];
        }
        text += text;  // the same again on later lines and blocks
        for (int variant = 0; variant < 4; ++variant) {
          MatchOptions options;
          options.eol = variant == 0   ? Eol::kLf
                        : variant == 1 ? Eol::kCrLf
                                       : Eol::kLfOrCrLf;
          options.ignoreCase = variant == 2;
          options.atLineStart = variant == 3;
          const std::string where = "text \"" + Escaped(text) + "\" variant " +
                                    std::to_string(variant);
          ASSERT_NO_FATAL_FAILURE(test::ExpectLocateAgreement(
              text, pattern, marker, cp, options, where));
        }
      }
    }
  }
}

// Patterns whose first character's trail byte can lead, in texts of long
// lead runs, line breaks and comment markers, in code pages 932 and 936 (in
// 936 every byte from 0x81 on leads): behind a rejected candidate the
// search passes over the rest of its line up to the lead run in front of
// the first candidate at a trail byte.
TEST(DoubleByteSearchTest, LeadRunsBehindRejectedCandidatesAgreeWithOracle) {
  std::mt19937 random(936);
  const char* const kPatterns[] = {"\x81\x81k", "\x88\x9f", "\x82\xa0k",
                                   "\x81\x81"};
  const char* const kMarkers[] = {";", "\x81;", "k", "\x82"};
  const char* const kPieces[] = {"\x81", "\x82", "\xa0", "k",       ";",
                                 "\r",   "\n",   " ",    "\x88\x9f"};
  for (int round = 0; round < 30000; ++round) {
    const CodePage cp = CodePage::FromNumber(round % 2 == 0 ? 932 : 936);
    const std::string pattern = kPatterns[random() % 4];
    const std::string marker = kMarkers[random() % 4];
    std::string text;
    const size_t size = random() % 48;
    while (text.size() < size) {
      if (random() % 6 == 0) {
        text += pattern;
      } else if (random() % 12 == 0) {
        text += std::string(random() % 9, '\x81');
      } else {
        text += kPieces[random() % 9];
      }
    }
    if (random() % 8 == 0) text = std::string(60, 'x') + text;
    MatchOptions options;
    const unsigned variant = random() % 5;
    options.eol = variant == 0   ? Eol::kLf
                  : variant == 1 ? Eol::kCrLf
                                 : Eol::kLfOrCrLf;
    options.ignoreCase = variant == 3;
    options.atLineStart = variant == 4;
    const std::string where =
        "text \"" + Escaped(text) + "\" pattern \"" + Escaped(pattern) +
        "\" marker \"" + Escaped(marker) + "\" variant " +
        std::to_string(variant) + " code page " + std::to_string(cp.number());
    ASSERT_NO_FATAL_FAILURE(
        test::ExpectLocateAgreement(text, pattern, marker, cp, options, where));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleByteShortTextTest,
    ::testing::Values(
        // A two-byte first character whose trail byte cannot lead.
        ShortTextCase{"TwoByteFirst", "\x82k", ";"},
        ShortTextCase{"TwoByteFirstLeadMarker", "\x82k", "\x81;"},
        // A marker that starts with a lead byte, and one of two bytes.
        ShortTextCase{"LeadMarker", "k", "\x81;"},
        ShortTextCase{"TwoByteMarker", "k;", "A;"},
        // A first character whose trail byte may lead: no line skips.
        ShortTextCase{"TrailMayLead", "\x82\x81", ";"},
        ShortTextCase{"TrailMayLeadThenByte", "\x82\x81k", ";"},
        ShortTextCase{"TrailMayLeadLeadMarker", "\x81\x81", "\x82;"},
        ShortTextCase{"LoneLeadMarker", "k", "\x82"},
        // A pattern of lead bytes alone, met at trail bytes too, behind a
        // marker whose trail byte is a letter, which the reading of a
        // candidate at a trail byte may compare the other way.
        ShortTextCase{"LeadPatternLetterTrailMarker", "\x81\x81",
                      "\x82"
                      "a"},
        ShortTextCase{"LeadPatternLetterMarker", "\x82", "a\x82"}),
    [](const ::testing::TestParamInfo<ShortTextCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace addline
