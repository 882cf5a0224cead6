// Which bytes of a block of text belong to up to four byte classes, found
// 64 bytes at a time (with SSE2 where the processor has it, which every x86
// machine that runs a current Windows does), as bit masks that the line
// walks read one event at a time.
#ifndef ADDLINE_LOCATE_BYTE_CLASSES_H_
#define ADDLINE_LOCATE_BYTE_CLASSES_H_

#include <cstddef>
#include <cstdint>

namespace addline {

// Bit i of `a` tells whether byte i of the block equals the first byte
// asked for, and so on; bits at and beyond the block's length are 0.
struct ClassMasks {
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  uint64_t d = 0;
};

inline constexpr size_t kClassBlock = 64;

// The masks of the `length` (at most kClassBlock) bytes at `p`.
ClassMasks ClassifyBlock(const char* p, size_t length, char a, char b, char c,
                         char d = '\0');

}  // namespace addline

#endif  // ADDLINE_LOCATE_BYTE_CLASSES_H_
