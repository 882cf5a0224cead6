// The count of text units that the searches examine, kept only in the build
// of the test that guards their cost (compiled with ADDLINE_COUNT_EXAMINED);
// everywhere else Examined() compiles to nothing.
#ifndef ADDLINE_LOCATE_EXAMINED_H_
#define ADDLINE_LOCATE_EXAMINED_H_

#include <cstddef>
#include <cstdint>

namespace addline {

#ifdef ADDLINE_COUNT_EXAMINED
inline uint64_t& ExaminedCount() {
  static thread_local uint64_t count = 0;
  return count;
}
inline void Examined(size_t units) { ExaminedCount() += units; }
#else
inline void Examined(size_t) {}
#endif

}  // namespace addline

#endif  // ADDLINE_LOCATE_EXAMINED_H_
