// The automaton that finds every marker (and, with one string, the
// pattern): at every place of a stream it tells whether one of its strings
// ends there, as comparing each string with the stream's end tells, with
// its transition table and along its failure links alike.
#include "locate/automaton.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace addline {
namespace {

TEST(AutomatonTest, TellsWhereAStringEndsAsComparisonsTell) {
  std::mt19937 random(26);
  for (int round = 0; round < 3000; ++round) {
    // Strings over a small alphabet, so that they overlap and nest; now and
    // then units from 256 on, as UTF-16 strings have them.
    const Symbol alphabet[] = {'a', 'b', 'c', 0x3B1, 0xFF0C};
    const size_t letters = round % 3 == 0 ? 5 : 3;
    std::vector<SymbolString> strings(1 + random() % 6);
    for (SymbolString& s : strings) {
      s.resize(random() % 7);
      for (Symbol& c : s) c = alphabet[random() % letters];
    }
    SymbolString stream(random() % 200);
    for (Symbol& c : stream) c = alphabet[random() % letters];
    for (const bool table : {true, false}) {
      const Automaton automaton(strings, table);
      Automaton::State state = Automaton::kRoot;
      for (size_t i = 0; i < stream.size(); ++i) {
        state = automaton.Step(state, stream[i]);
        bool ends = false;
        for (const SymbolString& s : strings) {
          ends = ends || (!s.empty() && s.size() <= i + 1 &&
                          std::equal(s.begin(), s.end(),
                                     stream.begin() + (i + 1 - s.size())));
        }
        ASSERT_EQ(automaton.Ends(state), ends)
            << "round " << round << " at " << i << " table " << table;
      }
    }
  }
}

// A string set too large for the table takes the failure links, at a
// bounded number of steps per symbol over the stream.
TEST(AutomatonTest, ManyLongStringsStillFindEveryEnd) {
  std::vector<SymbolString> strings;
  for (int i = 0; i < 300; ++i) {
    SymbolString s(40, 'a');
    for (int bit = 0; bit < 9; ++bit) {
      if ((i >> bit) & 1) s[30 + bit] = 'b';
    }
    s.push_back(static_cast<Symbol>(0x100 + i));
    strings.push_back(s);
  }
  const Automaton automaton(strings);
  SymbolString stream(2000, 'a');
  stream.insert(stream.end(), strings[77].begin(), strings[77].end());
  Automaton::State state = Automaton::kRoot;
  size_t ends = 0;
  for (Symbol c : stream) {
    state = automaton.Step(state, c);
    if (automaton.Ends(state)) ++ends;
  }
  EXPECT_EQ(ends, 1u);
}

}  // namespace
}  // namespace addline
