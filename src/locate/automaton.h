// A set of strings of symbols found in one forward pass over a stream of
// symbols: an Aho-Corasick automaton. A symbol is a byte or a UTF-16 code
// unit, already normalized by the caller (ASCII letters folded where they
// compare either case), so that two symbols match exactly when they are
// equal. With one string it is the Knuth-Morris-Pratt matcher.
//
// Step() costs a bounded number of table reads per symbol whatever the
// number and the length of the strings: with a transition table when the
// strings are small enough for one (states times symbol classes at most
// kMaxTable), and otherwise along failure links, which cost at most two
// steps per symbol when taken over a whole stream. Nothing it keeps grows
// with the stream.
#ifndef ADDLINE_LOCATE_AUTOMATON_H_
#define ADDLINE_LOCATE_AUTOMATON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace addline {

using Symbol = uint16_t;
using SymbolString = std::vector<Symbol>;

class Automaton {
 public:
  using State = uint32_t;
  static constexpr State kRoot = 0;
  // The largest transition table, in entries, that the automaton builds.
  static constexpr size_t kMaxTable = size_t{1} << 18;

  // For `strings` (empty ones are left out). With `useTable` false the
  // automaton always follows failure links (for tests of that path).
  explicit Automaton(const std::vector<SymbolString>& strings,
                     bool useTable = true);

  bool empty() const { return nodes_.size() == 1; }

  // The state after `s` on symbol `c`.
  State Step(State s, Symbol c) const {
    if (!table_.empty()) {
      const size_t cls = c < 256 ? lowClass_[c] : HighClass(c);
      return table_[static_cast<size_t>(s) * classes_ + cls];
    }
    return FollowLinks(s, c);
  }

  // Whether some string ends with the symbol that led to `s`.
  bool Ends(State s) const { return nodes_[s].ends; }

  // Read as a trie, without failure links: the child of `s` on `c`, or
  // kNoChild; and whether a string ends right at `s` (not just at a suffix
  // of it).
  static constexpr State kNoChild = ~State{0};
  State TrieChild(State s, Symbol c) const {
    if (table_.empty()) return Child(s, c);
    // A step that goes one level deeper is the trie's own edge.
    const State next = Step(s, c);
    return nodes_[next].depth == nodes_[s].depth + 1 ? next : kNoChild;
  }
  bool IsString(State s) const { return nodes_[s].string; }

  // The length of the longest string that `s` has matched a prefix of.
  uint32_t Depth(State s) const { return nodes_[s].depth; }

  // Whether a string starts with `c`: on any other symbol the root stays the
  // root.
  bool Starts(Symbol c) const { return Step(kRoot, c) != kRoot; }

  // The symbols that some string starts with.
  const std::vector<Symbol>& FirstSymbols() const { return firstSymbols_; }

  size_t longest() const { return longest_; }
  size_t states() const { return nodes_.size(); }

 private:
  struct Node {
    State fail = kRoot;
    uint32_t firstEdge = 0;
    uint32_t edgeCount = 0;
    uint32_t depth = 0;
    bool ends = false;
    bool string = false;
  };
  struct Edge {
    Symbol symbol;
    State target;
  };

  static constexpr State kNotChild = kNoChild;

  State Child(State s, Symbol c) const;
  State FollowLinks(State s, Symbol c) const;
  size_t HighClass(Symbol c) const;
  // `order` lists the states breadth first, the root first.
  void BuildTable(const std::vector<State>& order);

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<Symbol> firstSymbols_;
  size_t longest_ = 0;
  // The transition table, by state and symbol class; class 0 holds every
  // symbol that no string has.
  std::vector<State> table_;
  size_t classes_ = 0;
  uint8_t lowClass_[256] = {};
  // Symbols from 256 on that strings have, sorted, with their classes.
  std::vector<Symbol> highSymbols_;
  std::vector<uint8_t> highClasses_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_AUTOMATON_H_
