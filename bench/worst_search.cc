// Looks for the inputs on which the searches are slowest: files built from
// the pieces that cost the engine work (short lines, partial matches of the
// pattern, comment markers in front of and inside candidates, lead bytes,
// CR without LF, long lines or none at all) in random proportions, with
// random patterns, markers (now and then long ones, many, or ones that hold
// a line break besides), code pages (UTF-16 included), options and
// directions. Prints its seed, the slowest recipes found, in MB/s of text
// searched, and measures the slowest again at a larger size.
//
//   addline_worst_search [--trials 300] [--seconds 0] [--mib 8]
//                        [--confirm-mib 64] [--seed 1] [--verbose]
//   addline_worst_search --recipe SEED [--mib 8]   (one recipe, as printed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "locate/match_options.h"
#include "locate/search.h"
#include "shapes.h"

namespace addline::bench {
namespace {

const char* const kPieceNames[] = {"short-line",
                                   "partial-match",
                                   "match",
                                   "marker-then-match",
                                   "marker-inside-match",
                                   "lead-byte",
                                   "cr-alone",
                                   "lf-alone",
                                   "cr-lf",
                                   "filler",
                                   "blanks",
                                   "marker"};
constexpr int kPieces = sizeof kPieceNames / sizeof kPieceNames[0];

enum class Search { kFirst, kLast, kSectionLength };

struct Recipe {
  uint32_t seed = 0;
  int codePage = 0;
  std::string pattern, marker;
  // Markers besides `marker`: long ones, many, or ones that hold a line
  // break, which the block-wise walks hand to the exact scan.
  std::vector<std::string> moreMarkers;
  Search search = Search::kFirst;
  MatchOptions options;
  int weights[kPieces] = {};

  std::string Describe() const {
    auto escaped = [](const std::string& s) {
      std::string out;
      for (unsigned char c : s) {
        char buffer[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
          out += static_cast<char>(c);
        } else {
          std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
          out += buffer;
        }
      }
      return out;
    };
    std::string out = "seed " + std::to_string(seed) + ", code page " +
                      std::to_string(codePage) + ", " +
                      (search == Search::kFirst  ? "first"
                       : search == Search::kLast ? "last"
                                                 : "section length") +
                      ", pattern \"" + escaped(pattern) + "\", marker \"" +
                      escaped(marker) + "\"";
    if (!moreMarkers.empty()) {
      out += ", " + std::to_string(moreMarkers.size()) +
             " more markers (longest " +
             std::to_string(std::max_element(
                                moreMarkers.begin(), moreMarkers.end(),
                                [](const std::string& a, const std::string& b) {
                                  return a.size() < b.size();
                                })
                                ->size()) +
             " bytes, first \"" + escaped(moreMarkers[0]) + "\")";
    }
    if (options.ignoreCase) out += ", ignore case";
    if (options.atLineStart) out += ", at line start";
    out += options.eol == Eol::kLf         ? ", LF lines"
           : options.eol == Eol::kLfOrCrLf ? ", LF or CR LF lines"
                                           : ", CR LF lines";
    out += "; pieces:";
    for (int i = 0; i < kPieces; ++i) {
      if (weights[i] > 0) {
        out += std::string(" ") + kPieceNames[i] + " " +
               std::to_string(weights[i]);
      }
    }
    return out;
  }
};

Recipe MakeRecipe(uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  static const int kCodePages[] = {0, 0, 932, 1200};
  static const char* const kPatterns[] = {"key", "k=",  "aa",    "[s]",
                                          "ab",  "x=1", "aaaaab"};
  static const char* const kMarkers[] = {";", "#", "//", ";;", "k", "a;"};
  Recipe r;
  r.seed = seed;
  r.codePage = kCodePages[pick(4)];
  r.pattern = kPatterns[pick(sizeof kPatterns / sizeof kPatterns[0])];
  if (r.codePage == 932 && pick(3) == 0) r.pattern = "\x82\xa0k";
  r.marker = kMarkers[pick(sizeof kMarkers / sizeof kMarkers[0])];
  if (r.codePage == 932 && pick(3) == 0) r.marker = "\x81;";
  r.search = static_cast<Search>(pick(3));
  r.options.ignoreCase = pick(4) == 0;
  r.options.atLineStart = pick(4) == 0;
  static const Eol kEols[] = {Eol::kCrLf, Eol::kLf, Eol::kLfOrCrLf};
  r.options.eol = kEols[pick(3)];
  for (int& w : r.weights) w = pick(3) == 0 ? 0 : static_cast<int>(pick(10));
  // Now and then no line breaks at all: one long line.
  if (pick(5) == 0)
    r.weights[0] = r.weights[6] = r.weights[7] = r.weights[8] = 0;
  // Drawn last, so that the recipes keep what they drew before: now and then
  // a pattern whose first character's trail byte can lead (behind a rejected
  // candidate the count restarted there runs on through the lead bytes), or
  // code page 936, where every byte from 0x81 on can lead (949 and 950 have
  // the same lead bytes).
  const size_t variant = pick(16);
  if (r.codePage == 932 && (variant == 4 || variant == 13)) {
    r.pattern = pick(2) == 0 ? "\x81\x81k" : "\x88\x9fk";
  }
  if (r.codePage == 932 && (variant == 7 || variant == 15)) r.codePage = 936;
  if (r.codePage == 932 && variant == 10) r.codePage = 949;
  if (r.codePage == 932 && variant == 11) r.codePage = 950;
  // Now and then more markers: around the lengths where the walks' probes
  // end, many of them, or markers that hold a line break.
  switch (pick(8)) {
    case 0: {
      static const size_t kLengths[] = {47, 48, 49, 63, 64, 65};
      const size_t length = kLengths[pick(6)];
      r.moreMarkers.push_back(r.marker + std::string(length - 1, '-'));
      r.moreMarkers.push_back(r.marker + std::string(length - 2, '-'));
      break;
    }
    case 1: {
      const size_t count = pick(2) == 0 ? 4 + pick(6) : 200;
      for (size_t i = 0; i < count; ++i) {
        r.moreMarkers.push_back("m" + std::to_string(i) + r.marker);
      }
      break;
    }
    case 2:
      r.moreMarkers.push_back(pick(2) == 0 ? "\n" + r.marker
                                           : "\r\n" + r.marker);
      r.moreMarkers.push_back(r.marker + "\r\n");
      break;
    default:
      break;
  }
  return r;
}

// The recipe's text of at least `size` bytes, in the recipe's code page.
std::string Build(const Recipe& r, size_t size) {
  std::mt19937 random(r.seed ^ 0x9e3779b9u);
  int total = 0;
  for (int w : r.weights) total += w;
  if (total == 0) return std::string(size, 'x');
  const std::string& p = r.pattern;
  const std::string lead = r.codePage == 932 || r.codePage == 936 ||
                                   r.codePage == 949 || r.codePage == 950
                               ? "\x82\xa0"
                               : "\xe9";
  const size_t wide = r.codePage == 1200 ? 2 : 1;
  std::string text;
  text.reserve(size + 64);
  std::uniform_int_distribution<int> roll(0, total - 1);
  while (text.size() * wide < size) {
    int x = roll(random);
    int piece = 0;
    while (x >= r.weights[piece]) x -= r.weights[piece++];
    switch (piece) {
      case 0:
        text += "k=1\r\n";
        break;
      case 1:  // a prefix of the pattern, never all of it
        text += p.substr(0, 1 + random() % std::max<size_t>(1, p.size() - 1));
        break;
      case 2:
        text += p;
        break;
      case 3:
        text += r.marker + p;
        break;
      case 4:
        text += p.substr(0, p.size() / 2) + r.marker + p.substr(p.size() / 2);
        break;
      case 5:
        text += lead;
        break;
      case 6:
        text += '\r';
        break;
      case 7:
        text += '\n';
        break;
      case 8:
        text += "\r\n";
        break;
      case 9:
        text += "x=1 ";
        break;
      case 10:
        text += " \t";
        break;
      default:
        if (!r.moreMarkers.empty() && random() % 2 == 0) {
          text += r.moreMarkers[random() % r.moreMarkers.size()];
        } else {
          text += r.marker;
        }
        break;
    }
  }
  return wide == 2 ? Widened(text) : text;
}

// The best of a few runs of the recipe's search, in MB/s.
double Measure(const Recipe& r, const std::string& text, int runs) {
  const CodePage cp = CodePage::FromNumber(r.codePage);
  const std::string pattern =
      r.codePage == 1200 ? Widened(r.pattern) : r.pattern;
  const std::string marker = r.codePage == 1200 ? Widened(r.marker) : r.marker;
  std::vector<std::string> more;
  for (const std::string& m : r.moreMarkers) {
    more.push_back(r.codePage == 1200 ? Widened(m) : m);
  }
  MatchOptions options = r.options;
  options.moreCommentMarkers.assign(more.begin(), more.end());
  double best = 1e30;
  int64_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    switch (r.search) {
      case Search::kFirst:
        sink += FindUncommented(text, pattern, marker, cp, options);
        break;
      case Search::kLast:
        sink += FindLastUncommented(text, pattern, marker, cp, options);
        break;
      case Search::kSectionLength:
        sink += FindSectionLength(text, pattern, marker, cp, options);
        break;
    }
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  if (sink == 42) std::printf(" ");
  return static_cast<double>(text.size()) / 1e6 / best;
}

struct Found {
  Recipe recipe;
  double mbPerSecond;
};

}  // namespace
}  // namespace addline::bench

int main(int argc, char** argv) {
  using namespace addline::bench;
  int trials = 300;
  long seconds = 0;  // 0: no limit but the trials
  size_t mib = 8;
  size_t confirmMib = 64;
  uint32_t seed = 1;
  bool verbose = false;
  long recipeSeed = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--verbose") {
      verbose = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (flag == "--trials") trials = static_cast<int>(value);
    if (flag == "--seconds") seconds = value;
    if (flag == "--mib") mib = static_cast<size_t>(value);
    if (flag == "--confirm-mib") confirmMib = static_cast<size_t>(value);
    if (flag == "--seed") seed = static_cast<uint32_t>(value);
    if (flag == "--recipe") recipeSeed = value;
  }
  if (recipeSeed >= 0) {
    const Recipe recipe = MakeRecipe(static_cast<uint32_t>(recipeSeed));
    const std::string text = Build(recipe, mib << 20);
    std::printf("%8.0f MB/s  %s\n", Measure(recipe, text, 3),
                recipe.Describe().c_str());
    return 0;
  }
  std::vector<Found> found;
  const auto started = std::chrono::steady_clock::now();
  std::printf("seed %u\n", seed);
  for (int t = 0; t < trials; ++t) {
    if (seconds > 0 && std::chrono::steady_clock::now() - started >
                           std::chrono::seconds(seconds)) {
      trials = t;
      break;
    }
    const Recipe recipe = MakeRecipe(seed * 100003u + static_cast<uint32_t>(t));
    const std::string text = Build(recipe, mib << 20);
    found.push_back({recipe, Measure(recipe, text, 2)});
    if (verbose) {
      std::printf("%8.0f MB/s  %s\n", found.back().mbPerSecond,
                  recipe.Describe().c_str());
      std::fflush(stdout);
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mbPerSecond < b.mbPerSecond;
  });
  std::printf("slowest of %d recipes at %zu MiB (MB/s of text searched):\n",
              trials, mib);
  for (size_t i = 0; i < std::min<size_t>(5, found.size()); ++i) {
    std::printf("%8.0f MB/s  %s\n", found[i].mbPerSecond,
                found[i].recipe.Describe().c_str());
  }
  if (!found.empty() && confirmMib > 0) {
    const Recipe& worst = found[0].recipe;
    const std::string text = Build(worst, confirmMib << 20);
    std::printf("the slowest again at %zu MiB: %.0f MB/s\n", confirmMib,
                Measure(worst, text, 3));
  }
  return 0;
}
