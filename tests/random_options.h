// Random match options for comparing the routines with the oracle.
#ifndef ADDLINE_TESTS_RANDOM_OPTIONS_H_
#define ADDLINE_TESTS_RANDOM_OPTIONS_H_

#include <string>
#include <vector>

#include "locate/match_options.h"
#include "random_input.h"

namespace addline::test {

// Match options with the strings that their extra comment markers view.
struct RandomOptions {
  MatchOptions options;
  std::vector<std::string> moreMarkers;

  // The options that differ from the defaults, for messages.
  std::string Describe() const {
    std::string out = options.eol == Eol::kLf         ? " eol LF"
                      : options.eol == Eol::kLfOrCrLf ? " eol LF or CR LF"
                                                      : "";
    if (options.ignoreCase) out += " ignoreCase";
    if (options.atLineStart) out += " atLineStart";
    if (options.sectionEndOptional) out += " sectionEndOptional";
    for (const std::string& m : moreMarkers) {
      out += " more \"" + Escaped(m) + "\"";
    }
    return out;
  }
};

// Every option drawn at random, with up to two more comment markers.
inline RandomOptions MakeRandomOptions(RandomInput& gen) {
  RandomOptions r;
  static constexpr Eol kEols[] = {Eol::kCrLf, Eol::kLf, Eol::kLfOrCrLf};
  r.options.eol = kEols[gen.Pick(3)];
  r.options.ignoreCase = gen.Pick(2) == 1;
  r.options.atLineStart = gen.Pick(3) == 0;
  r.options.sectionEndOptional = gen.Pick(2) == 1;
  for (size_t n = gen.Pick(3); n > 0; --n)
    r.moreMarkers.push_back(gen.Marker());
  for (const std::string& m : r.moreMarkers) {
    r.options.moreCommentMarkers.push_back(m);
  }
  return r;
}

// `random` with its extra comment markers passed through `encode`.
template <typename Encode>
RandomOptions EncodedOptions(const RandomOptions& random, Encode encode) {
  RandomOptions r;
  r.options = random.options;
  r.options.moreCommentMarkers.clear();
  for (const std::string& m : random.moreMarkers) {
    r.moreMarkers.push_back(encode(m));
  }
  for (const std::string& m : r.moreMarkers) {
    r.options.moreCommentMarkers.push_back(m);
  }
  return r;
}

}  // namespace addline::test

#endif  // ADDLINE_TESTS_RANDOM_OPTIONS_H_
