#include "locate/automaton.h"

#include <algorithm>
#include <utility>

namespace addline {

Automaton::Automaton(const std::vector<SymbolString>& strings, bool useTable) {
  // The trie, its children kept per node while it grows.
  std::vector<std::vector<std::pair<Symbol, State>>> children(1);
  nodes_.emplace_back();
  for (const SymbolString& s : strings) {
    if (s.empty()) continue;
    longest_ = std::max(longest_, s.size());
    State at = kRoot;
    for (Symbol c : s) {
      State next = kRoot;
      for (const auto& [symbol, target] : children[at]) {
        if (symbol == c) next = target;
      }
      if (next == kRoot) {
        next = static_cast<State>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().depth = nodes_[at].depth + 1;
        children.emplace_back();
        children[at].push_back({c, next});
      }
      at = next;
    }
    nodes_[at].ends = true;
    nodes_[at].string = true;
  }
  for (State s = 0; s < nodes_.size(); ++s) {
    std::sort(children[s].begin(), children[s].end());
    nodes_[s].firstEdge = static_cast<uint32_t>(edges_.size());
    nodes_[s].edgeCount = static_cast<uint32_t>(children[s].size());
    for (const auto& [symbol, target] : children[s]) {
      edges_.push_back({symbol, target});
    }
  }
  for (const auto& [symbol, target] : children[kRoot]) {
    firstSymbols_.push_back(symbol);
  }
  // Failure links breadth first: a node's link is the longest proper suffix
  // of its string that is a node; a string ends at a node when one ends at
  // its link.
  std::vector<State> queue{kRoot};
  for (const auto& [symbol, target] : children[kRoot]) queue.push_back(target);
  for (size_t head = 1; head < queue.size(); ++head) {
    const State s = queue[head];
    for (const auto& [symbol, target] : children[s]) {
      State f = nodes_[s].fail;
      State link = Child(f, symbol);
      while (link == kNotChild && f != kRoot) {
        f = nodes_[f].fail;
        link = Child(f, symbol);
      }
      nodes_[target].fail = link == kNotChild ? kRoot : link;
      nodes_[target].ends =
          nodes_[target].ends || nodes_[nodes_[target].fail].ends;
      queue.push_back(target);
    }
  }
  if (useTable) BuildTable(queue);
}

Automaton::State Automaton::Child(State s, Symbol c) const {
  const Node& node = nodes_[s];
  const Edge* begin = edges_.data() + node.firstEdge;
  const Edge* end = begin + node.edgeCount;
  const Edge* hit = std::lower_bound(
      begin, end, c, [](const Edge& e, Symbol v) { return e.symbol < v; });
  return hit != end && hit->symbol == c ? hit->target : kNotChild;
}

Automaton::State Automaton::FollowLinks(State s, Symbol c) const {
  for (;;) {
    const State next = Child(s, c);
    if (next != kNotChild) return next;
    if (s == kRoot) return kRoot;
    s = nodes_[s].fail;
  }
}

size_t Automaton::HighClass(Symbol c) const {
  const auto hit =
      std::lower_bound(highSymbols_.begin(), highSymbols_.end(), c);
  return hit != highSymbols_.end() && *hit == c
             ? highClasses_[static_cast<size_t>(hit - highSymbols_.begin())]
             : 0;
}

void Automaton::BuildTable(const std::vector<State>& order) {
  // The symbols that strings have, each a class of its own.
  std::vector<Symbol> symbols;
  for (const Edge& e : edges_) symbols.push_back(e.symbol);
  std::sort(symbols.begin(), symbols.end());
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  if (symbols.size() + 1 > 255 ||
      nodes_.size() * (symbols.size() + 1) > kMaxTable) {
    return;
  }
  classes_ = symbols.size() + 1;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const uint8_t cls = static_cast<uint8_t>(i + 1);
    if (symbols[i] < 256) {
      lowClass_[symbols[i]] = cls;
    } else {
      highSymbols_.push_back(symbols[i]);
      highClasses_.push_back(cls);
    }
  }
  // A state's row is its children over its failure link's row, which comes
  // first breadth first. No string has a symbol of class 0: it leads back
  // to the root.
  std::vector<State> table(nodes_.size() * classes_, kRoot);
  for (const State s : order) {
    State* row = table.data() + static_cast<size_t>(s) * classes_;
    if (s != kRoot) {
      const State* inherited =
          table.data() + static_cast<size_t>(nodes_[s].fail) * classes_;
      std::copy(inherited, inherited + classes_, row);
    }
    const Node& node = nodes_[s];
    for (uint32_t e = node.firstEdge; e < node.firstEdge + node.edgeCount;
         ++e) {
      const Symbol c = edges_[e].symbol;
      row[c < 256 ? lowClass_[c] : HighClass(c)] = edges_[e].target;
    }
  }
  table_ = std::move(table);
}

}  // namespace addline
