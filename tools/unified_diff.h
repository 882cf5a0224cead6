// A unified diff of two texts, as the dry run of an insertion or a removal
// shows it, written as it is worked out: the new text is the old one with
// one edit carried out, read in pieces and never built, so that the diff of
// a file costs memory of a bounded size beside the file.
#ifndef ADDLINE_TOOLS_UNIFIED_DIFF_H_
#define ADDLINE_TOOLS_UNIFIED_DIFF_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace addline_tool {

// A text made of three pieces read as one.
class PieceText {
 public:
  explicit PieceText(std::string_view a, std::string_view b = {},
                     std::string_view c = {})
      : a_(a), b_(b), c_(c) {}

  size_t size() const { return a_.size() + b_.size() + c_.size(); }
  char At(size_t i) const {
    if (i < a_.size()) return a_[i];
    i -= a_.size();
    return i < b_.size() ? b_[i] : c_[i - b_.size()];
  }
  // Calls `out` with the bytes of [from, to), in up to three pieces.
  void ForEachPiece(size_t from, size_t to,
                    const std::function<void(std::string_view)>& out) const;
  // The first `c` at or behind `from`, or size().
  size_t Find(char c, size_t from) const;
  // The last `c` in front of `before`, or std::string_view::npos.
  size_t FindLast(char c, size_t before) const;

 private:
  std::string_view a_, b_, c_;
};

// How a diff reads its texts and shows their lines.
struct DiffFormat {
  // Lines end behind each LF unit: a byte, or two bytes of UTF-16 in the
  // given byte order, counted from the text's start.
  size_t unitWidth = 1;
  bool bigEndian = false;
  // Writes output bytes; false when the output refuses them.
  std::function<bool(std::string_view)> write;
  // Turns a stretch of a line's units (never a part of a UTF-16 surrogate
  // pair) into the bytes shown; empty for a diff of the bytes as they are.
  std::function<bool(std::string_view, std::string*)> show;
};

// What is known of two texts before they are compared: they hold the same
// lines in front of offset `same` (a line start of both) and the same lines
// behind `sameBehindOld` of the old text and `sameBehindNew` of the new one
// (line starts too).
struct KnownSame {
  size_t same = 0;
  size_t sameBehindOld = ~size_t{0};
  size_t sameBehindNew = ~size_t{0};
};

// Writes the unified diff from `oldText` to `newText` with `context` lines
// of context, lines being split after each LF as diff and patch split them
// (so a CR LF line keeps its CR): one hunk covering everything between the
// common leading and trailing lines, which for a single edit is the
// smallest diff. Writes nothing when the texts are equal. False when a
// write or a conversion failed. Lines that `known` tells are the same are
// counted, not compared.
bool WriteUnifiedDiff(const PieceText& oldText, const PieceText& newText,
                      std::string_view oldName, std::string_view newName,
                      const DiffFormat& format, size_t context = 3,
                      const KnownSame& known = KnownSame());

// The diff from `oldText` to the text that `inserted` in place of
// `removed` bytes at `offset` makes of it (offset a unit start), as
// WriteUnifiedDiff writes it: the new text is read in pieces, and the lines
// away from the edit are counted, not compared.
bool WriteEditDiff(std::string_view oldText, size_t offset, size_t removed,
                   std::string_view inserted, std::string_view oldName,
                   std::string_view newName, const DiffFormat& format,
                   size_t context = 3);

// The number of LF units in `text` (counted from its start).
size_t CountLfUnits(std::string_view text, const DiffFormat& format);

// The same diff of two byte strings, as a string.
std::string UnifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldName, std::string_view newName,
                        size_t context = 3);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_UNIFIED_DIFF_H_
