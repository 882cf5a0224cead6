// The location algorithms written out step by step on a text type with the
// semantics of an ANSI string class (copies, reversals and tails made per
// candidate). The backward search applies the forward comment test at the
// candidate's start and reports end offsets against the text in front of a
// NUL byte, as the production routines do. Quadratic and slow; the
// production routines must agree with it.
#ifndef ADDLINE_TESTS_ORACLE_H_
#define ADDLINE_TESTS_ORACLE_H_

#include <string>
#include <string_view>

#include "locate/code_page.h"

namespace oracle {

using addline::CodePage;

class Text {
 public:
  Text(std::string_view bytes, const CodePage& cp) : bytes_(bytes), cp_(&cp) {}
  int len() const { return static_cast<int>(bytes_.size()); }
  Text left(int n) const;
  Text right(int n) const;
  Text operator+(const Text& other) const;
  int find(const Text& pattern) const;
  Text reverse() const;
  const std::string& bytes() const { return bytes_; }
  const CodePage& cp() const { return *cp_; }

 private:
  int visible() const;
  std::string bytes_;
  const CodePage* cp_;
};

int FindUncommented(const Text& text, const Text& pattern,
                    const std::string& commentMarker);
int FindLastUncommented(const Text& text, const Text& pattern,
                        const std::string& commentMarker);
int FindSectionBegin(const Text& text, const std::string& sectionBegin,
                     const std::string& commentMarker);
int FindSectionLength(const Text& rest, const std::string& sectionEnd,
                      const std::string& commentMarker);
int FindInsertOffset(const Text& section, const std::string& anchor,
                     const std::string& commentMarker, bool insertAfter);

// The whole insertion on a file text: the new content, or the result code
// 4 or 5 in *result with an empty return.
std::string InsertIntoText(const std::string& fileText, const std::string& line,
                           const std::string& sectionBegin,
                           const std::string& sectionEnd,
                           const std::string& anchor, bool insertAfter,
                           const std::string& commentMarker, const CodePage& cp,
                           int* result);

}  // namespace oracle

#endif  // ADDLINE_TESTS_ORACLE_H_
