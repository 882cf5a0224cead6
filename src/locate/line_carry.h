// The per-line carry of the block-wise walks: for a block of 64 offsets,
// the first event (a candidate, or a marker's end that comments out the rest
// of the line) of every line in the block at once.
//
// Bit i of `lineStarts` tells that a line starts at offset i of the block,
// bit i of `events` that something happens there. Adding each line start's
// bit to the bits that are no event (`none`) sets off a carry that runs
// through the line's non-event bits, clearing them, and stops at the line's
// first event, whose bit it sets (an event's bit is 0 in `none`). So the
// sum holds, among the events, exactly the first one of each line; an event
// right at a line start is taken from `lineStarts` itself. A line that runs
// in from the block in front and has had no event yet (`*pending`) gets its
// carry from bit 0, unless a line starts there; a carry that runs off bit
// 63 leaves the block's last line pending for the next block.
//
// Worked example, 8 offsets written from bit 0 on the left, the line that
// runs in pending:
//
//   lineStarts        0 0 0 1 0 0 0 0    a line starts at 3
//   events            0 1 0 0 0 1 1 0    events at 1, 5 and 6
//   none              1 0 1 1 1 0 0 1
//   + starts & none   0 0 0 1 0 0 0 0    bit 3: 1 + 1 carries into bit 4
//   + pending         1 0 0 0 0 0 0 0    bit 0: 1 + 1 carries into bit 1
//   sum               0 1 1 0 0 1 0 1    bit 1 (0 + carry) and bit 5 are set
//   sum & events      0 1 0 0 0 1 0 0    the running-in line's first event
//                                         (1) and the new line's (5); 6 is
//                                         the new line's second
//
// Bits 6 and 7 were neither reached nor cleared; no carry left bit 7, so no
// line is pending behind the block.
#ifndef ADDLINE_LOCATE_LINE_CARRY_H_
#define ADDLINE_LOCATE_LINE_CARRY_H_

#include <cstdint>

namespace addline {

struct LineCarry {
  uint64_t first;    // each line's first event
  uint64_t leading;  // the bits in front of it on its line
};

// The carry through the lines of a block; *pending tells on entry whether
// the line running into the block is still undecided, and on return
// whether the block's last line is.
inline LineCarry CarryThroughLines(uint64_t lineStarts, uint64_t events,
                                   bool* pending) {
  const uint64_t none = ~events;
  const uint64_t started = none + (lineStarts & none);
  // A line that starts at bit 0 ends the pending one in front of it there.
  const uint64_t sum = started + (*pending && (lineStarts & 1) == 0 ? 1 : 0);
  *pending = started < none || sum < started;
  // Where the carry of a line without events runs into the next line's
  // start, the two carries leave that start's bit set: a line's first unit
  // is part of its leading run whenever it is no event.
  return {(sum & events) | (lineStarts & events),
          (none & ~sum) | (lineStarts & none)};
}

}  // namespace addline

#endif  // ADDLINE_LOCATE_LINE_CARRY_H_
