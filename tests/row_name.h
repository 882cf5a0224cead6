// Test names from the names of table rows, for TEST_P tables that native
// and Wine suites share.
#ifndef ADDLINE_TESTS_ROW_NAME_H_
#define ADDLINE_TESTS_ROW_NAME_H_

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace addline::test {

// A test name from a row's name: letters and digits kept, everything else
// an underscore.
inline std::string TestName(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out += (c < 0x80 && std::isalnum(c)) ? static_cast<char>(c) : '_';
  }
  return out;
}

// The same behind the row's place in its table, for tables whose names
// repeat once reduced to letters and digits.
template <typename Case>
std::string RowName(const ::testing::TestParamInfo<Case>& info) {
  return "row" + std::to_string(info.index) + "_" + TestName(info.param.name);
}

}  // namespace addline::test

#endif  // ADDLINE_TESTS_ROW_NAME_H_
