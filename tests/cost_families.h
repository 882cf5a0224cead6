// The inputs that have made searches slow: each family builds a text of any
// size with the pattern, markers and options that cost a search the most
// work on it. tests/bound_test.cc holds the searches to a cost linear in
// these inputs; the oracle comparisons run them small.
#ifndef ADDLINE_TESTS_COST_FAMILIES_H_
#define ADDLINE_TESTS_COST_FAMILIES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace addline::test {

struct CostFamily {
  enum class Search {
    kFirst,    // FindUncommented
    kLast,     // FindLastUncommented
    kRemoval,  // PlanRemoval of the pattern as a line, no section markers
    kOnce,     // SectionHoldsLine, the same
    kLines,    // every line and its live part through LiveLineWalk
  };
  std::string name;
  Search search;
  int codePage;
  std::string pattern;
  std::vector<std::string> markers;  // the first is the comment marker
  MatchOptions options;              // without the more markers
  // A text of at least `size` bytes; in UTF-16 families the text, pattern
  // and markers are widened to UTF-16LE.
  std::function<std::string(size_t)> text;
};

// `piece` repeated to at least `size` bytes.
inline std::string RepeatTo(const std::string& piece, size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

inline std::vector<CostFamily> CostFamilies() {
  using Search = CostFamily::Search;
  std::vector<CostFamily> families;
  auto add = [&](std::string name, Search search, int codePage,
                 std::string pattern, std::vector<std::string> markers,
                 std::function<std::string(size_t)> text,
                 MatchOptions options = {}) {
    families.push_back({std::move(name), search, codePage, std::move(pattern),
                        std::move(markers), std::move(options),
                        std::move(text)});
  };
  const std::string longMarker = "#" + std::string(48, '-');
  for (Search search : {Search::kFirst, Search::kLast}) {
    const std::string way = search == Search::kFirst ? ", first" : ", last";
    // Every line commented out by a marker longer than a block walk's
    // probes reach.
    add("commented lines, 49-byte marker" + way, search, 0, "key", {longMarker},
        [=](size_t n) { return RepeatTo(longMarker + "key=1\r\n", n); });
    // More markers than a walk holds, in a double-byte code page.
    add("commented lines, five markers, cp932" + way, search, 932, "key",
        {";", "#", "//", "\x81;", "rem "}, [](size_t n) {
          return RepeatTo(
              ";key=\x82\xa0\r\n#key=1\r\n//key=2\r\n\x81;key=3\r\nrem "
              "key=4\r\n",
              n);
        });
    // A marker that holds a line break, which reaches over line starts.
    add("commented lines, marker with a line break, cp932" + way, search, 932,
        "key", {"\n;"},
        [](size_t n) { return "\n" + RepeatTo(";key=\x82\xa0\r\n", n); });
    add("commented lines, marker with a line break" + way, search, 0, "key",
        {"\n;"}, [](size_t n) { return "\n" + RepeatTo(";key=1\r\n", n); });
    // Lines of lead bytes, every candidate at a trail byte as well: the
    // count restarted behind each rejected one runs through the run.
    {
      MatchOptions lf;
      lf.eol = Eol::kLf;
      add(
          "lead-byte lines, LF marker, cp932" + way, search, 932, "\x81\x81",
          {"\n"},
          [](size_t n) {
            return "\n\n" + RepeatTo(std::string(4096, '\x81') + "\n", n);
          },
          lf);
    }
    {
      // The same in short lines, so that a search reads many of them and
      // the backward windows start inside runs of such lines.
      MatchOptions lf;
      lf.eol = Eol::kLf;
      add(
          "short lead-byte lines, LF marker, cp932" + way, search, 932,
          "\x81\x81", {"\n"},
          [](size_t n) {
            return "\n\n" + RepeatTo(std::string(37, '\x81') + "\n", n);
          },
          lf);
      add("short lead-byte lines, lead-byte marker, cp932" + way, search, 932,
          "\x81\x81", {"\x82\x81"}, [](size_t n) {
            return RepeatTo("x\x82" + std::string(36, '\x81') + "\r\n", n);
          });
    }
    add("one line of lead bytes, lead-byte marker, cp932" + way, search, 932,
        "\x81\x81", {";", "\x81\x81"},
        [](size_t n) { return ";x" + std::string(n, '\x81'); });
    // Two hundred markers.
    {
      std::vector<std::string> many;
      for (int i = 0; i < 200; ++i)
        many.push_back("m" + std::to_string(i) + ";");
      add("two hundred markers" + way, search, 0, "key", many, [](size_t n) {
        std::string out;
        for (int i = 0; out.size() < n; ++i) {
          out += "m" + std::to_string(i % 200) +
                 ";key=1\r\nx=" + std::to_string(i) + " m7;key=2\r\n";
        }
        return out;
      });
    }
    // A pattern that nearly matches everywhere.
    add("self-similar pattern" + way, search, 0, std::string(1000, 'a') + "b",
        {";"},
        [](size_t n) { return RepeatTo(std::string(4000, 'a') + "\r\n", n); });
    add("self-similar pattern, cp932" + way, search, 932,
        RepeatTo("\x82\xa0", 1000) + "\x82\xa1", {";"},
        [](size_t n) { return RepeatTo("\x82\xa0", n); });
    // A marker that nearly matches everywhere.
    {
      const std::string period = RepeatTo("ab", 80);
      add("periodic marker" + way, search, 0, "key", {period.substr(1)},
          [=](size_t n) { return RepeatTo(period + "key=1\r\n", n); });
    }
    // A long pattern whose first, last and least common bytes stand at
    // their places everywhere, and that fails at a byte in between.
    {
      const std::string near =
          std::string(600, 'a') + "x" + std::string(399, 'a') + "b";
      add("near matches of a long pattern" + way, search, 0,
          std::string(1000, 'a') + "b", {";"},
          [=](size_t n) { return RepeatTo(near, n); });
    }
    // A pattern of period two in a text of the same period, which breaks it
    // once every thousand bytes: every other offset a candidate that fails
    // late.
    add("periodic near matches" + way, search, 0, RepeatTo("ab", 1000) + "a",
        {";"},
        [](size_t n) { return RepeatTo(RepeatTo("ab", 499) + "ac", n); });
    add("periodic near matches, cp932" + way, search, 932,
        RepeatTo("\x82\xa0", 2000), {";"}, [](size_t n) {
          return RepeatTo(RepeatTo("\x82\xa0", 499) + "\x82\xa1", n);
        });
    // A live candidate on every line: the backward search reads the lines
    // of its last window one by one.
    add("live candidates on every line" + way, search, 0, "key", {";"},
        [](size_t n) { return RepeatTo("key=1 ; key=2\r\n", n); });
    // The pattern on every line, but at a trail byte behind a run of lead
    // bytes, which the double-byte walk hands to the exact scan line by
    // line.
    add("pattern at trail bytes behind lead runs, cp932" + way, search, 932,
        "key", {";"},
        [](size_t n) { return RepeatTo("\x82\x82\x82key=1\r\n", n); });
    // One line of partial matches, a long marker under way at nearly every
    // byte (it starts with the pattern's byte) that never ends: the scan
    // passes over to the bytes that can end a marker.
    add("a marker under way on one long line" + way, search, 0, "aaaaab",
        {"a;", "a;" + std::string(48, '-')},
        [](size_t n) { return RepeatTo("aaaaaaab\xe9 aa", n); });
    // One long line that ends in a lone lead byte, which the backward
    // search's count pairs with the byte in front of it: that line is read
    // following the count exactly.
    {
      MatchOptions options;
      options.atLineStart = true;
      add(
          "one long line ending in a lone lead byte, cp932" + way, search, 932,
          "\x82\xa0k", {";"},
          [](size_t n) {
            return RepeatTo("\x82\xa0\x82;\x82\xa0k\r", n) + "\x82";
          },
          options);
    }
    // One UTF-16 line in which every unit starts a candidate.
    add("UTF-16 one line, a candidate at every unit" + way, search, 1200,
        "\x81\x81", {";"}, [](size_t n) { return std::string(n, '\x81'); });
    // A hundred candidates on every line, behind a marker.
    add("candidates by the hundred per line" + way, search, 0, "k=", {";"},
        [](size_t n) {
          return RepeatTo(";" + RepeatTo("k=1 ", 400) + "\r\n", n);
        });
    {
      MatchOptions options;
      options.ignoreCase = true;
      options.atLineStart = true;
      add(
          "UTF-16 commented lines, ignore case, at line start" + way, search,
          1200, "Key", {";;"},
          [](size_t n) { return RepeatTo(";;key=1\r\n  x KEY=2\r\n", n); },
          options);
    }
    {
      // Letters as trail bytes beside runs of lead bytes, under ignore
      // case: the trail-byte candidates' reading compares them the other
      // way.
      MatchOptions options;
      options.ignoreCase = true;
      add(
          "lead runs behind letter trail bytes, ignore case, cp932" + way,
          search, 932, "\x88\x9f\x88",
          {";",
           "\x9f"
           "a"},
          [](size_t n) {
            return ";" + RepeatTo(
                             "\x83"
                             "A\x88\x9f\x88\x9f\x88\x9f\x83"
                             "a",
                             n);
          },
          options);
    }
  }
  // The removal of a line that is nearly every line of the file, and the
  // same search for --once.
  for (Search search : {Search::kRemoval, Search::kOnce}) {
    const std::string way = search == Search::kRemoval ? "removal" : "--once";
    add(way + " of a 10 kB line from a self-similar file", search, 0,
        std::string(9999, 'a') + "b", {},
        [](size_t n) { return RepeatTo(std::string(10000, 'a') + "\r\n", n); });
    add(way + " of a line of many short lines", search, 0,
        RepeatTo("a\r\n", 3000) + "b", {},
        [](size_t n) { return RepeatTo("a\r\n", n); });
  }
  // Every line of the forward families' texts, as the line-wise searches
  // (regular expressions, INI keys) ask for them.
  const size_t count = families.size();
  for (size_t i = 0; i < count; ++i) {
    if (families[i].search != Search::kFirst) continue;
    CostFamily lines = families[i];
    lines.name = lines.name.substr(0, lines.name.size() - 7) + ", line by line";
    lines.search = Search::kLines;
    families.push_back(std::move(lines));
  }
  return families;
}

}  // namespace addline::test

#endif  // ADDLINE_TESTS_COST_FAMILIES_H_
