// Splits a fuzzer's input into the fields of one case: single bytes for
// flags and length-prefixed strings, so that a mutation of one field leaves
// the others mostly in place.
#ifndef ADDLINE_FUZZ_FUZZ_INPUT_H_
#define ADDLINE_FUZZ_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "random_input.h"

namespace addline::fuzz {

using ::addline::test::Escaped;

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte; 0 once the input is used up.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // A string of at most `max` bytes, its length given by the next byte.
  std::string String(size_t max) {
    const size_t wanted = Byte() % (max + 1);
    const size_t n = std::min(wanted, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

  // The rest of the input, at most `max` bytes of it.
  std::string Rest(size_t max) {
    const size_t n = std::min(max, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ = size_;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The part of `s` that a NUL-terminated argument can carry.
inline std::string CString(const std::string& s) {
  return s.substr(0, s.find('\0'));
}

// Reports a broken property with the case that broke it and stops, which
// the fuzzer records as a finding.
[[noreturn]] inline void Fail(const std::string& what,
                              const std::string& details) {
  std::fprintf(stderr, "FINDING: %s\n%s\n", what.c_str(), details.c_str());
  std::abort();
}

}  // namespace addline::fuzz

#endif  // ADDLINE_FUZZ_FUZZ_INPUT_H_
