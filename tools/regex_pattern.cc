/*
 * Compiles a regular expression into an AnchorPattern backed by RE2, or reports that the build has
 * none. CompileAnchorPattern checks the pattern, adds the line-start rule if asked, and bounds the
 * program's size; the two measuring functions then read figures from the object it returned. Both
 * halves of the #ifdef define the same functions, so callers need no condition of their own.
 */
#include "regex_pattern.h"

#ifdef ADDLINE_HAVE_RE2
#include <re2/re2.h>
#endif

namespace addline_tool {
namespace {

#ifdef ADDLINE_HAVE_RE2
class Re2Pattern final : public addline::AnchorPattern {
 public:
  Re2Pattern(const std::string& pattern, const RE2::Options& options)
      : re_(pattern, options) {}
  const RE2& re() const { return re_; }
  bool Matches(std::string_view text) const override {
    bytes_ += text.size();
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re_);
  }
  size_t bytes() const { return bytes_; }

 private:
  RE2 re_;
  // Mutable because Matches is const. The count is not synchronized, so one pattern must not match
  // on two threads at once.
  mutable size_t bytes_ = 0;
};
#endif

}  // namespace

#ifdef ADDLINE_HAVE_RE2

bool RegexAvailable() { return true; }

std::unique_ptr<addline::AnchorPattern> CompileAnchorPattern(
    std::string_view pattern, bool ignoreCase, bool atLineStart,
    std::string* why) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // The reason goes to the caller through *why, so RE2 need not log it as well.
  options.set_log_errors(false);
  options.set_case_sensitive(!ignoreCase);
  // The pattern alone first: compiled whole, it cannot close the group that
  // the line-start rule puts around it.
  const std::string given(pattern);
  // For example "a)|(b" fails here, but inside the group it would compile as "(?:a)|(b)" and match
  // b anywhere in the line.
  auto alone = std::make_unique<Re2Pattern>(given, options);
  if (!alone->re().ok()) {
    *why = alone->re().error();
    return nullptr;
  }
  if (atLineStart) {
    // The group holds alternatives together: without it, "a|b" would tie only a to the line's
    // start.
    alone =
        std::make_unique<Re2Pattern>("\\A[ \\t]*(?:" + given + ")", options);
    if (!alone->re().ok()) {
      *why = alone->re().error();
      return nullptr;
    }
  }
  // Measured on the final pattern, the line-start prefix included; exactly kMaxProgramSize steps
  // still pass.
  if (alone->re().ProgramSize() > kMaxProgramSize) {
    *why = "its program has " + std::to_string(alone->re().ProgramSize()) +
           " steps, more than the " + std::to_string(kMaxProgramSize) +
           " that a pattern may have";
    return nullptr;
  }
  return alone;
}

int ProgramSizeOf(const addline::AnchorPattern& pattern) {
  // The cast is unchecked: the pattern must come from CompileAnchorPattern, as no other
  // AnchorPattern has this layout.
  return static_cast<const Re2Pattern&>(pattern).re().ProgramSize();
}

size_t BytesMatched(const addline::AnchorPattern& pattern) {
  return static_cast<const Re2Pattern&>(pattern).bytes();
}

#else

bool RegexAvailable() { return false; }

std::unique_ptr<addline::AnchorPattern> CompileAnchorPattern(std::string_view,
                                                             bool, bool,
                                                             std::string* why) {
  *why = "this addline was built without regular expressions (RE2)";
  return nullptr;
}

int ProgramSizeOf(const addline::AnchorPattern&) { return 0; }

size_t BytesMatched(const addline::AnchorPattern&) { return 0; }

#endif

}  // namespace addline_tool
