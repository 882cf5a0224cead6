// Writes a benchmark shape to a file and prints its call as one JSON object,
// for the comparison script.
//
// usage: addline_shape NAME BYTES FILE
//        addline_shape --list
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shapes.h"

namespace {

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Six characters and the terminating null need seven bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  using addline::bench::MakeShape;
  using addline::bench::Shape;
  using addline::bench::ShapeNames;
  // Only the description is wanted here, so each shape is built with a size of 1 to keep its text
  // short.
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const std::string& name : ShapeNames()) {
      std::printf("%s\t%s\n", name.c_str(),
                  MakeShape(name, 1).description.c_str());
    }
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME BYTES FILE | --list\n", argv[0]);
    return 64;
  }
  const Shape shape = MakeShape(argv[1], std::strtoull(argv[2], nullptr, 10));
  if (shape.name.empty()) {
    std::fprintf(stderr, "unknown shape %s\n", argv[1]);
    return 64;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  // The order matters: a null stream must not reach fwrite, and fclose is checked because buffered
  // bytes may fail only when they are flushed. The JSON is printed only after all of this has
  // succeeded.
  if (out == nullptr ||
      std::fwrite(shape.text.data(), 1, shape.text.size(), out) !=
          shape.text.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  // \u00XX stands for the byte XX.
  std::string more = "[";
  for (const std::string& m : shape.moreComments) {
    // The opening bracket is one character, so a longer string already holds an element.
    if (more.size() > 1) more += ", ";
    more += Json(m);
  }
  more += "]";
  // "bytes" is the real length of the text, which can exceed the BYTES asked for.
  std::printf(
      "{\"name\": %s, \"description\": %s, \"bytes\": %zu, \"command\": "
      "%s, \"line\": %s, \"sectionBegin\": %s, \"sectionEnd\": %s, "
      "\"anchor\": %s, \"comment\": %s, \"moreComments\": %s, \"after\": "
      "%s, \"once\": %s, \"ignoreCase\": %s, \"atLineStart\": %s, \"eol\": "
      "%s, \"locale\": %s, \"iniSection\": %s, \"effect\": %s}\n",
      Json(shape.name).c_str(), Json(shape.description).c_str(),
      shape.text.size(), Json(shape.command).c_str(), Json(shape.line).c_str(),
      Json(shape.sectionBegin).c_str(), Json(shape.sectionEnd).c_str(),
      Json(shape.anchor).c_str(), Json(shape.comment).c_str(), more.c_str(),
      shape.after ? "true" : "false", shape.once ? "true" : "false",
      shape.ignoreCase ? "true" : "false", shape.atLineStart ? "true" : "false",
      Json(shape.eol).c_str(), Json(shape.locale).c_str(),
      Json(shape.iniSection).c_str(), Json(shape.effect).c_str());
  return 0;
}
