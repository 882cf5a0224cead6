// The input shapes the benchmarks run on: a file text of about a given size
// and the insertion made into it, as the command-line tool would be called.
#ifndef ADDLINE_BENCH_SHAPES_H_
#define ADDLINE_BENCH_SHAPES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace addline::bench {

struct Shape {
  std::string name;
  std::string description;
  std::string text;
  // The call: markers as given to the tool, and the locale it runs under
  // (which decides the code page).
  std::string command = "insert";  // or "remove"
  std::string line = "new=1";
  std::string sectionBegin, sectionEnd, anchor, comment;
  std::vector<std::string> moreComments;
  bool after = false;
  bool once = false;
  bool ignoreCase = false;
  bool atLineStart = false;
  std::string eol;  // "lf", "crlf", or empty for the tool's default (auto)
  std::string locale = "C";
  // What the call does to the file: "insert" (the line and a line break
  // more), "remove" (that less) or "none" (a result that changes nothing).
  std::string effect = "insert";
  // The bare section name of sectionBegin for INI tools, empty when the
  // shape has no section to hand them.
  std::string iniSection;
};

// `piece` repeated to at least `size` bytes.
std::string Repeated(const std::string& piece, size_t size);

// `s` as UTF-16LE: every byte the unit of the same value.
std::string Widened(const std::string& s);

// Names of every shape, in the order the tables list them.
const std::vector<std::string>& ShapeNames();

// The shape `name` with a text of about `size` bytes (never less); an empty
// name for an unknown shape.
Shape MakeShape(const std::string& name, size_t size);

}  // namespace addline::bench

#endif  // ADDLINE_BENCH_SHAPES_H_
