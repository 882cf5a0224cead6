// The cost bound of the searches: on every input family that has made a
// search slow, the text units the searches read (counted in this build
// only) stay within a small multiple of the units of the text, the pattern
// and the markers together, at every size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cost_families.h"
#include "locate/examined.h"
#include "locate/live_lines.h"
#include "locate/placement.h"
#include "locate/search.h"
#include "random_input.h"
#include "row_name.h"

namespace addline {
namespace {

using test::CostFamily;

// The searches read each unit of these inputs at most this many times,
// the walks, the exact scan, the cut at the first NUL and the line starts
// of the backward windows together.
constexpr double kBound = 8.0;

// The units the family's search reads on a text of about `size` bytes,
// against the units of its inputs.
struct Cost {
  uint64_t examined;
  uint64_t inputs;
};

Cost Measure(const CostFamily& family, size_t size) {
  const CodePage cp = CodePage::FromNumber(family.codePage);
  const bool wide = cp.UnitWidth() == 2;
  auto encode = [&](const std::string& s) {
    return wide ? test::Widen(s, false) : s;
  };
  const std::string text = encode(family.text(size));
  const std::string pattern = encode(family.pattern);
  std::vector<std::string> markers;
  for (const std::string& m : family.markers) markers.push_back(encode(m));
  MatchOptions options = family.options;
  for (size_t i = 1; i < markers.size(); ++i) {
    options.moreCommentMarkers.push_back(markers[i]);
  }
  const std::string marker = markers.empty() ? "" : markers[0];
  uint64_t inputs = text.size() + pattern.size();
  for (const std::string& m : markers) inputs += m.size();
  ExaminedCount() = 0;
  int64_t sink = 0;
  switch (family.search) {
    case CostFamily::Search::kFirst:
      sink = FindUncommented(text, pattern, marker, cp, options);
      break;
    case CostFamily::Search::kLast:
      sink = FindLastUncommented(text, pattern, marker, cp, options);
      break;
    case CostFamily::Search::kRemoval:
      sink = static_cast<int64_t>(
          PlanRemoval(text, pattern, "", "", marker, cp, options).outcome);
      break;
    case CostFamily::Search::kOnce:
      sink = SectionHoldsLine(text, pattern, "", "", marker, cp, options);
      break;
    case CostFamily::Search::kLines: {
      LiveLineWalk walk(text, marker, cp, options);
      LiveLine line;
      while (walk.Next(&line)) sink += static_cast<int64_t>(line.liveEnd);
      break;
    }
  }
  (void)sink;
  const uint64_t width = static_cast<uint64_t>(cp.UnitWidth());
  return {ExaminedCount(), inputs / width};
}

class CostBoundTest : public ::testing::TestWithParam<CostFamily> {};

TEST_P(CostBoundTest, ReadsEachUnitABoundedNumberOfTimes) {
  const CostFamily& family = GetParam();
  for (size_t size : {size_t{64} << 10, size_t{512} << 10}) {
    const Cost cost = Measure(family, size);
    const double ratio =
        static_cast<double>(cost.examined) / static_cast<double>(cost.inputs);
    std::printf("%-60s %7zu KiB %6.2f units read per unit\n",
                family.name.c_str(), size >> 10, ratio);
    EXPECT_LE(ratio, kBound) << family.name << " at " << (size >> 10) << " KiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Families, CostBoundTest,
                         ::testing::ValuesIn(test::CostFamilies()),
                         [](const ::testing::TestParamInfo<CostFamily>& row) {
                           return test::TestName(row.param.name.c_str());
                         });

}  // namespace
}  // namespace addline
