/*
 * Builds deterministic benchmark inputs: a text of roughly the wanted size together with the
 * markers, options and locale of the call to run on it. MakeShape picks a branch by name and fills
 * a Shape, composing the text with IniText, Repeated or a loop of its own, and UseSection aims the
 * call at one section. The names in ShapeNames have to match the branches of MakeShape, some of
 * which also read meaning from a "cp932" prefix or a "-last" suffix. Nothing is shared between
 * calls but the constant list of names.
 */
#include "shapes.h"

#include <algorithm>
#include <cstdio>

namespace addline::bench {
namespace {

// Sections as large as in a 64 MiB file of 52,000 sections.
constexpr size_t kSectionBytes = 1290;

// Both numbers are passed to every format; one with a single %zu ignores the second. Results of
// 160 bytes or more would be cut off, so formats must stay short.
std::string Format(const char* format, size_t a, size_t b) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// Sections "[sectionN]" of key lines, each key with a comment line in front
// of it; `comment` and `value` are the formats of those lines (N of the key,
// N of the section).
std::string IniText(size_t size, const char* comment, const char* value,
                    size_t* sections) {
  std::string text;
  text.reserve(size + 2 * kSectionBytes);
  // At least two sections are written however small `size` is, because callers compute `sections -
  // 2`, which would wrap around below two. A size of 1 is passed by the first section, yet the
  // second still follows.
  size_t s = 0;
  for (; text.size() < size || s < 2; ++s) {
    const size_t begin = text.size();
    text += Format("[section%zu]\r\n", s, 0);
    // The length is tested before each pair of lines, so a section ends on a whole pair and runs a
    // little over kSectionBytes. Key numbers restart at 0, so the same keys recur in every
    // section.
    for (size_t k = 0; text.size() - begin < kSectionBytes; ++k) {
      text += Format(comment, k, s);
      text += Format(value, k, s);
    }
  }
  *sections = s;
  return text;
}

// Key 3 of section 7 gives "; the setting key3 of section 7", so the anchor "key" occurs in the
// comment lines as well as in the key lines.
constexpr const char* kComment = "; the setting key%zu of section %zu\r\n";
constexpr const char* kValue = "key%zu=value %zu\r\n";
// The same lines in Japanese, in code page 932: "; 設定項目N の説明 (S)"
// and "keyN=値S".
constexpr const char* kComment932 =
    "; \x90\xdd\x92\xe8\x8d\x80\x96\xda%zu \x82\xcc\x90\xe0\x96\xbe (%zu)\r\n";
// The second byte of the two-byte character, 0x6C, is also the ASCII letter l, so a byte alone
// does not tell where a character starts.
constexpr const char* kValue932 = "key%zu=\x92\x6c%zu\r\n";

// Index 4 gives "section4" and "[section4]", the header as IniText writes it. The closing bracket
// keeps it from matching "[section40]". The end marker and the anchor are left to the caller.
void UseSection(Shape* shape, size_t index) {
  shape->iniSection = Format("section%zu", index, 0);
  shape->sectionBegin = "[" + shape->iniSection + "]";
}

}  // namespace

// Only whole pieces are appended, so Repeated("ab", 3) is "abab". The piece must not be empty
// unless `size` is 0, or the loop would not end.
std::string Repeated(const std::string& piece, size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

// Bytes are widened without decoding, so only ASCII keeps its meaning: the two bytes of a code
// page 932 character would become two separate units.
std::string Widened(const std::string& s) {
  std::string out;
  out.reserve(2 * s.size());
  for (char c : s) {
    out += c;
    out += '\0';
  }
  return out;
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. A name added here needs a branch in MakeShape, or it yields an empty shape.
const std::vector<std::string>& ShapeNames() {
  static const std::vector<std::string> names = {"ordinary",
                                                 "commented",
                                                 "commented-first",
                                                 "long-line",
                                                 "long-line-last",
                                                 "crlf-marker",
                                                 "no-anchor",
                                                 "end-section",
                                                 "self-similar",
                                                 "self-similar-last",
                                                 "cp932",
                                                 "cp932-no-anchor",
                                                 "cp932-commented",
                                                 "cp932-commented-first",
                                                 "cp932-long-line",
                                                 "cp932-long-line-last",
                                                 "cp932-self-similar",
                                                 "cp932-self-similar-last",
                                                 "end-commented",
                                                 "cp932-one-line",
                                                 "mixed-eol",
                                                 "long-marker-last",
                                                 "cp932-five-markers-last",
                                                 "lf-marker-last",
                                                 "cp932-lf-marker-last",
                                                 "cp932-lead-lines-last",
                                                 "cp932-lead-one-line-last",
                                                 "many-markers-last",
                                                 "near-matches-last",
                                                 "remove",
                                                 "remove-self-similar",
                                                 "once-self-similar"};
  return names;
}

// Fields that a branch leaves alone keep the defaults of Shape: inserting "new=1" in the "C"
// locale, with no section and no anchor. The comment marker is ";" unless the branch replaces it.
Shape MakeShape(const std::string& name, size_t size) {
  Shape shape;
  size_t sections = 0;
  shape.comment = ";";
  if (name == "ordinary" || name == "cp932") {
    const bool japanese = name == "cp932";
    shape.text = IniText(size, japanese ? kComment932 : kComment,
                         japanese ? kValue932 : kValue, &sections);
    // Section 40,000 of 52,000: three quarters into the file, and never the
    // last section, which has no end marker behind it.
    UseSection(&shape, std::min(sections * 40000 / 52000, sections - 2));
    // The "[" of the next header ends the section.
    shape.sectionEnd = "[";
    if (japanese) shape.locale = "ja_JP.SJIS";
    shape.description =
        japanese ? "the ordinary file in Japanese, code page 932"
                 : "INI sections, a comment line before every key; into the "
                   "section 77% down";
  } else if (name == "commented" || name == "commented-first") {
    shape.text.reserve(size + 64);
    for (size_t i = 0; shape.text.size() < size; ++i) {
      shape.text += Format(";key%zu=value %zu\r\n", i, i);
    }
    shape.anchor = "key";
    shape.after = name == "commented";
    shape.description = shape.after
                            ? "every line a commented-out anchor; after the "
                              "last live one (backward search)"
                            : "every line a commented-out anchor; before the "
                              "first live one (forward search)";
  } else if (name == "cp932-commented" || name == "cp932-commented-first") {
    // The marker sits in mid-line, behind a two-byte character. A hex escape takes in all hex
    // digits that follow it: \xa0 ends at the k of "key", but a letter from a to f there would be
    // swallowed.
    shape.text = Repeated("\x82\xa0;\x82\xa0key=1\r\n", size);
    shape.anchor = "key";
    shape.after = name == "cp932-commented";
    shape.locale = "ja_JP.SJIS";
    shape.description =
        std::string(
            "code page 932, every line a commented-out anchor behind "
            "a two-byte character; ") +
        (shape.after ? "after the last live one" : "before the first live one");
  } else if (name == "long-line" || name == "long-line-last" ||
             name == "cp932-long-line" || name == "cp932-long-line-last") {
    // Lines of up to 8 MiB, each one comment full of anchors.
    const bool japanese = name.starts_with("cp932");
    const std::string piece = japanese ? ";k=\x82\xa0" : ";k=1";
    constexpr size_t kLine = size_t{8} << 20;
    shape.text.reserve(size + 8);
    while (shape.text.size() < size) {
      // The last line gets only what remains. For 20 MiB of the ASCII piece the lines are 8, 8 and
      // just under 4 MiB long.
      const size_t target =
          shape.text.size() + std::min(kLine, size - shape.text.size());
      while (shape.text.size() < target) shape.text += piece;
      shape.text += "\r\n";
    }
    shape.anchor = "k=";
    shape.after = name.ends_with("-last");
    if (japanese) shape.locale = "ja_JP.SJIS";
    shape.description =
        std::string("lines of up to 8 MiB full of markers and anchors") +
        (japanese ? " with two-byte characters" : "") +
        (shape.after ? ", searched backward" : "");
  } else if (name == "self-similar" || name == "self-similar-last" ||
             name == "cp932-self-similar" ||
             name == "cp932-self-similar-last") {
    // Lines of 4 KiB of one character; the anchor is a run of it and another
    // character, which never occurs.
    const bool japanese = name.starts_with("cp932");
    const std::string unit = japanese ? "\x82\xa0" : "a";
    // 4094 is even, so units of one byte and of two fill the line exactly, and CR LF brings it to
    // 4096 bytes.
    std::string line;
    while (line.size() < 4094) line += unit;
    shape.text = Repeated(line + "\r\n", size);
    shape.anchor.clear();
    while (shape.anchor.size() < 1024) shape.anchor += unit;
    // The odd character comes last, so a comparison from the front matches 1024 bytes before it
    // fails. In code page 932 even the lead byte 0x82 agrees and only the trail byte differs.
    shape.anchor += japanese ? "\x82\xa1" : "b";
    shape.after = name.ends_with("-last");
    if (japanese) shape.locale = "ja_JP.SJIS";
    shape.description = std::string("lines of one ") +
                        (japanese ? "two-byte character" : "character") +
                        ", an anchor of 1 KiB of it and another one" +
                        (shape.after ? ", searched backward" : "");
  } else if (name == "crlf-marker") {
    shape.text = IniText(size, kComment, kValue, &sections);
    // The text opens with a section header, so a CR LF stands in front of every "key", the first
    // one included.
    shape.comment = "\r\n";
    shape.anchor = "key";
    shape.after = true;
    shape.description =
        "the ordinary file with CR LF as comment marker: every anchor "
        "rejected";
  } else if (name == "no-anchor") {
    shape.text = IniText(size, kComment, kValue, &sections);
    shape.anchor = "nosuchkey=";
    shape.after = true;
    shape.description = "the ordinary file, an anchor that never occurs";
  } else if (name == "cp932-no-anchor") {
    shape.text = IniText(size, kComment932, kValue932, &sections);
    shape.anchor = "nosuchkey=";
    shape.after = true;
    shape.locale = "ja_JP.SJIS";
    shape.description =
        "the code page 932 file, an anchor that never occurs (backward "
        "search)";
  } else if (name == "end-commented") {
    // The end marker commented out on every line: the section never ends
    // and the call changes nothing (result 5).
    shape.text = "[section0]\r\n" + Repeated(";[key=1\r\n", size);
    // This must name the header written by hand in the text above.
    UseSection(&shape, 0);
    shape.sectionEnd = "[";
    shape.description =
        "the end marker commented out on every line: no section end, "
        "nothing written";
  } else if (name == "cp932-one-line") {
    shape.text = Repeated(";k=\x82\xa0", size);
    shape.anchor = "k=";
    shape.locale = "ja_JP.SJIS";
    shape.description =
        "code page 932, one line of commented-out anchors and no line break";
  } else if (name == "mixed-eol") {
    // The ordinary file with every other line ending in a bare LF.
    std::string text = IniText(size, kComment, kValue, &sections);
    for (size_t at = text.find("\r\n"), n = 0; at != std::string::npos;
         at = text.find("\r\n", at + 1), ++n) {
      // Overwriting the CR with a blank keeps the length, so the positions found stay valid.
      // Counting from 0, the header of section 0 keeps its CR LF and the line after it ends in a
      // bare LF.
      if (n % 2 == 1) text[at] = ' ';
    }
    shape.text = std::move(text);
    // Multiplying first keeps the integer division from giving 0. Of 100 sections this picks 76;
    // of two it computes 1, but the bound of 0 wins, so another header still follows.
    UseSection(&shape, std::min(sections * 40000 / 52000, sections - 2));
    shape.sectionEnd = "[";
    shape.description =
        "the ordinary file, every other line ending in a bare LF (with a "
        "blank in front)";
  } else if (name == "end-section") {
    shape.text = IniText(size, kComment, kValue, &sections);
    // No end marker is set, since no header follows the last section.
    UseSection(&shape, sections - 1);
    // The "=" keeps the anchor from matching key10 and from matching the comment line, where a
    // blank follows the number.
    shape.anchor = "key1=";
    shape.after = true;
    shape.description =
        "the ordinary file, after an anchor in the very last section";
  } else if (name == "long-marker-last") {
    // Every line commented out by a marker of 49 bytes.
    shape.comment = "#" + std::string(48, '-');
    shape.text = Repeated(shape.comment + "key=1\r\n", size);
    shape.anchor = "key";
    shape.after = true;
    shape.description = "every line commented out by a marker of 49 bytes";
  } else if (name == "cp932-five-markers-last") {
    shape.text = Repeated(
        ";key=\x82\xa0\r\n#key=1\r\n//key=2\r\n\x81;key=3\r\nrem key=4\r\n",
        size);
    // The fifth marker is the default ";". Each of the five repeated lines uses a different one,
    // and in the fourth the ";" stands behind 0x81, a lead byte in code page 932.
    shape.moreComments = {"#", "//", "\x81;", "rem "};
    shape.anchor = "key";
    shape.after = true;
    shape.locale = "ja_JP.SJIS";
    shape.description =
        "code page 932, every line commented out by one of five markers";
  } else if (name == "lf-marker-last" || name == "cp932-lf-marker-last") {
    // The marker reaches over the line break in front of each line.
    const bool japanese = name.starts_with("cp932");
    // The leading LF gives the first line a marker too; for later lines the LF comes from the CR
    // LF of the line before.
    shape.text =
        "\n" + Repeated(japanese ? ";key=\x82\xa0\r\n" : ";key=1\r\n", size);
    shape.comment = "\n;";
    shape.anchor = "key";
    shape.after = true;
    if (japanese) shape.locale = "ja_JP.SJIS";
    shape.description = std::string("every line commented out by a marker ") +
                        "that holds the line break in front of it" +
                        (japanese ? ", code page 932" : "");
  } else if (name == "cp932-lead-lines-last") {
    // Lines of lead bytes: every candidate at a character start and at the
    // trail byte behind it, all commented out.
    shape.text = "\n\n" + Repeated(std::string(4096, '\x81') + "\n", size);
    shape.comment = "\n";
    // A line of 4096 such bytes is 2048 whole characters, so its LF is never paired with a lead
    // byte.
    shape.anchor = "\x81\x81";
    shape.after = true;
    shape.eol = "lf";
    shape.locale = "ja_JP.SJIS";
    shape.description =
        "code page 932, LF lines of 4 KiB of lead bytes, an LF marker, an "
        "anchor of two lead bytes";
  } else if (name == "cp932-lead-one-line-last") {
    // The maximum keeps the subtraction from wrapping for sizes 0 and 1, which give just ";x".
    shape.text = ";x" + std::string(std::max<size_t>(size, 2) - 2, '\x81');
    shape.moreComments = {"\x81\x81"};
    shape.anchor = "\x81\x81";
    shape.after = true;
    shape.locale = "ja_JP.SJIS";
    shape.description =
        "code page 932, one line of lead bytes behind a marker, a marker "
        "and an anchor of two lead bytes";
  } else if (name == "many-markers-last") {
    for (int i = 1; i < 200; ++i)
      shape.moreComments.push_back(Format("m%zu;", i, 0));
    // With m1; to m199; this makes two hundred. As each starts with m and ends in a semicolon,
    // none occurs inside another.
    shape.comment = "m0;";
    shape.text.reserve(size + 64);
    for (size_t i = 0; shape.text.size() < size; ++i) {
      // The first line of each pair goes through the markers in turn, the second has one in
      // mid-line: 207 gives "m7;key=1" and "x=207 m7;key=2".
      shape.text += Format("m%zu;key=1\r\nx=%zu m7;key=2\r\n", i % 200, i);
    }
    shape.anchor = "key";
    shape.after = true;
    shape.description = "two hundred markers, every line commented out";
  } else if (name == "near-matches-last") {
    // An anchor of period two in lines of the same period that break it
    // once every thousand bytes.
    std::string line;
    for (int i = 0; i < 4; ++i) line += Repeated("ab", 998) + "ac";
    shape.text = Repeated(line + "\r\n", size);
    // The anchor is 2001 bytes long, while the lines agree with it for at most 999 (998 and the a
    // of "ac"), so it never occurs but often matches in part.
    shape.anchor = Repeated("ab", 2000) + "a";
    shape.after = true;
    shape.description =
        "an anchor of period two that the lines break every thousand bytes";
  } else if (name == "remove") {
    // The ordinary file with a line to take out of the section 77% down.
    shape.text = IniText(size, kComment, kValue, &sections);
    UseSection(&shape, std::min(sections * 40000 / 52000, sections - 2));
    shape.sectionEnd = "[";
    const std::string header = shape.sectionBegin + "\r\n";
    // The chosen index is below the number of sections, so the header is found. The line goes in
    // right behind it, as the first of its section.
    const size_t at = shape.text.find(header) + header.size();
    shape.text.insert(at, "removeme=1\r\n");
    shape.command = "remove";
    shape.line = "removeme=1";
    shape.effect = "remove";
    shape.description =
        "the ordinary file, a line removed from the section 77% down";
  } else if (name == "remove-self-similar" || name == "once-self-similar") {
    // Lines of 10 kB of one character, a line of the same length that ends
    // in another.
    shape.text = Repeated(std::string(10000, 'a') + "\r\n", size);
    // At 9999 + 1 bytes it is as long as the lines of the text, so length cannot tell them apart
    // and only the last byte differs.
    shape.line = std::string(9999, 'a') + "b";
    if (name == "remove-self-similar") {
      shape.command = "remove";
      shape.effect = "none";
      shape.description =
          "lines of 10 kB of one character, the removal of a line that is "
          "not there";
    } else {
      // The line is absent, so the insertion goes ahead and `effect` keeps its default, "insert".
      shape.once = true;
      shape.description =
          "lines of 10 kB of one character, --once with a line that is not "
          "there";
    }
  } else {
    // A fresh Shape drops the marker set above and has an empty name, which the shape tool tests
    // to report an unknown shape.
    return Shape();
  }
  shape.name = name;
  return shape;
}

}  // namespace addline::bench
