// The examples of where an insertion puts its line and what it leaves, one
// table for every host of the library: the insertion flow on real files, the
// removal that must undo each insertion byte for byte, and the DLL under
// Wine. Texts are plain C strings: no example holds a NUL byte.
#ifndef ADDLINE_TESTS_EXAMPLE_TABLE_H_
#define ADDLINE_TESTS_EXAMPLE_TABLE_H_

#include <ostream>

namespace addline::test {

// The arguments of one insertion apart from the file and the change log.
struct ExampleCall {
  const char* sectionBegin = "";
  const char* sectionEnd = "";
  const char* anchor = "";
  bool insertAfter = false;
  const char* commentMarker = ";";
  const char* line = "new=1";
};

struct Example {
  const char* name;
  const char* before;  // the file text
  ExampleCall call;
  int result;
  const char* after;  // the file text for result 0; nullptr otherwise, when
                      // the file keeps `before`
};

inline void PrintTo(const Example& example, std::ostream* os) {
  *os << example.name;
}

inline constexpr ExampleCall kSection = {.sectionBegin = "[a]",
                                         .sectionEnd = "[b]"};
inline constexpr ExampleCall kSectionAfter = {
    .sectionBegin = "[a]", .sectionEnd = "[b]", .insertAfter = true};

// The numbered rows walk through the arguments one by one; the rows behind
// them pin the comment test of the backward search and the end of the file.
inline constexpr Example kExamples[] = {
    {"1 empty file", "", {}, 0, "new=1\r\n"},
    {"1 empty file, after", "", {.insertAfter = true}, 0, "new=1\r\n"},
    {"2 empty file, begin", "", {.sectionBegin = "[a]"}, 4, nullptr},
    {"3 empty file, end", "", {.sectionEnd = "[b]"}, 5, nullptr},
    {"4 before", "a=1\r\n", {}, 0, "new=1\r\na=1\r\n"},
    // After the last line of a file that ends with a line break the new
    // line is a new last line, with its own line break.
    {"5 after", "a=1\r\n", {.insertAfter = true}, 0, "a=1\r\nnew=1\r\n"},
    {"6 before, no break", "a=1", {}, 0, "new=1\r\na=1"},
    {"7 after, no break", "a=1", {.insertAfter = true}, 0, "a=1\r\nnew=1"},
    {"8 section start", "[a]\r\nx=1\r\n[b]\r\n", kSection, 0,
     "[a]\r\nnew=1\r\nx=1\r\n[b]\r\n"},
    {"9 section end", "[a]\r\nx=1\r\n[b]\r\n", kSectionAfter, 0,
     "[a]\r\nx=1\r\nnew=1\r\n[b]\r\n"},
    {"10 empty section", "[a]\r\n[b]\r\n", kSection, 0,
     "[a]\r\nnew=1\r\n[b]\r\n"},
    {"10 empty section, after", "[a]\r\n[b]\r\n", kSectionAfter, 0,
     "[a]\r\nnew=1\r\n[b]\r\n"},
    // The new line is not glued to a begin-marker line that ends the file.
    {"11 begin marker ends the file",
     "x=1\r\n[a]",
     {.sectionBegin = "[a]"},
     0,
     "x=1\r\n[a]\r\nnew=1"},
    {"11 begin marker ends the file, after",
     "x=1\r\n[a]",
     {.sectionBegin = "[a]", .insertAfter = true},
     0,
     "x=1\r\n[a]\r\nnew=1"},
    {"12 begin marker on the last line",
     "x=1\r\n[a]\r\n",
     {.sectionBegin = "[a]"},
     0,
     "x=1\r\n[a]\r\nnew=1\r\n"},
    {"12 begin marker on the last line, after",
     "x=1\r\n[a]\r\n",
     {.sectionBegin = "[a]", .insertAfter = true},
     0,
     "x=1\r\n[a]\r\nnew=1\r\n"},
    {"13 no end after begin", "x=1\r\n[a]\r\n", kSection, 5, nullptr},
    {"14 begin marker inside its line",
     "p=[a]q\r\nx=1\r\n",
     {.sectionBegin = "[a]"},
     0,
     "p=[a]q\r\nnew=1\r\nx=1\r\n"},
    {"15 after anchor",
     "[a]\r\nx=1\r\ny=2\r\n[b]\r\n",
     {.sectionBegin = "[a]",
      .sectionEnd = "[b]",
      .anchor = "x=",
      .insertAfter = true},
     0,
     "[a]\r\nx=1\r\nnew=1\r\ny=2\r\n[b]\r\n"},
    {"16 before anchor",
     "[a]\r\nx=1\r\ny=2\r\n[b]\r\n",
     {.sectionBegin = "[a]", .sectionEnd = "[b]", .anchor = "y="},
     0,
     "[a]\r\nx=1\r\nnew=1\r\ny=2\r\n[b]\r\n"},
    {"17 absent anchor, after",
     "[a]\r\nx=1\r\ny=2\r\n[b]\r\n",
     {.sectionBegin = "[a]",
      .sectionEnd = "[b]",
      .anchor = "z=",
      .insertAfter = true},
     0,
     "[a]\r\nx=1\r\ny=2\r\nnew=1\r\n[b]\r\n"},
    {"18 absent anchor",
     "[a]\r\nx=1\r\ny=2\r\n[b]\r\n",
     {.sectionBegin = "[a]", .sectionEnd = "[b]", .anchor = "z="},
     0,
     "[a]\r\nnew=1\r\nx=1\r\ny=2\r\n[b]\r\n"},
    {"19 commented begin",
     ";[a]\r\nx=1\r\n",
     {.sectionBegin = "[a]"},
     4,
     nullptr},
    {"20 no comment marker",
     ";[a]\r\nx=1\r\n",
     {.sectionBegin = "[a]", .commentMarker = ""},
     0,
     ";[a]\r\nnew=1\r\nx=1\r\n"},
    {"21 commented anchor skipped",
     "a=1\r\n;b=2\r\nb=3\r\n",
     {.anchor = "b="},
     0,
     "a=1\r\n;b=2\r\nnew=1\r\nb=3\r\n"},
    {"22 anchor on the last line",
     "x=1\r\nk=2\r\n",
     {.anchor = "k=", .insertAfter = true},
     0,
     "x=1\r\nk=2\r\nnew=1\r\n"},
    {"23 anchor on the last line, no break",
     "x=1\r\nk=2",
     {.anchor = "k=", .insertAfter = true},
     0,
     "x=1\r\nk=2\r\nnew=1"},
    {"24 existing copy not looked for",
     "a=1\r\n",
     {.line = "a=1"},
     0,
     "a=1\r\na=1\r\n"},
    {"25 end marker inside a line", "[a]\r\nx=1 [b]\r\n", kSectionAfter, 0,
     "[a]\r\nnew=1\r\nx=1 [b]\r\n"},
    {"commented anchor, after",
     "key=1\r\n;key=2\r\nb=3\r\n",
     {.anchor = "key", .insertAfter = true},
     0,
     "key=1\r\nnew=1\r\n;key=2\r\nb=3\r\n"},
    // The end of the file, after a line break: a new last line.
    {"after an empty last line",
     "a=1\r\n\r\n",
     {.insertAfter = true},
     0,
     "a=1\r\n\r\nnew=1\r\n"},
    {"after a file of one line break",
     "\r\n",
     {.insertAfter = true},
     0,
     "\r\nnew=1\r\n"},
    {"before in a file of one line break", "\r\n", {}, 0, "new=1\r\n\r\n"},
    {"after the last section, no end marker",
     "x=1\r\n[a]\r\ny=2\r\n",
     {.sectionBegin = "[a]", .insertAfter = true},
     0,
     "x=1\r\n[a]\r\ny=2\r\nnew=1\r\n"},
    {"absent anchor, after, in the last section",
     "x=1\r\n[a]\r\ny=2\r\n",
     {.sectionBegin = "[a]", .anchor = "z=", .insertAfter = true},
     0,
     "x=1\r\n[a]\r\ny=2\r\nnew=1\r\n"},
    {"anchor ending the file with its line break",
     "x=1\r\nk=2\r\n",
     {.anchor = "2\r\n", .insertAfter = true},
     0,
     "x=1\r\nk=2\r\nnew=1\r\n"},
    // Elsewhere the line break still goes in front after an anchor or at
    // the end of a section, even behind an empty line.
    {"section end behind an empty line", "[a]\r\nx=1\r\n\r\n[b]\r\n",
     kSectionAfter, 0, "[a]\r\nx=1\r\n\r\nnew=1\r\n[b]\r\n"},
    {"anchor line followed by an empty last line",
     "k=2\r\n\r\n",
     {.anchor = "k=", .insertAfter = true},
     0,
     "k=2\r\nnew=1\r\n\r\n"},
};

}  // namespace addline::test

#endif  // ADDLINE_TESTS_EXAMPLE_TABLE_H_
