// A fixture for the suites that run the command-line tool as a separate
// process, bare or under strace: a configuration file with a known old
// content, a registry stand-in holding one earlier change-log record, and the
// three states a call may leave (old, new, and new again after one more
// call).
#ifndef ADDLINE_TESTS_RELIABILITY_TOOL_FIXTURE_H_
#define ADDLINE_TESTS_RELIABILITY_TOOL_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "reliability_util.h"
#include "test_util.h"

namespace addline::test {

// One system call of a trace, as strace printed it.
struct TracedCall {
  std::string name;  // "openat", "write", ...
  std::string line;  // the whole line, arguments and result
  int ordinal;       // 1 for the first call of this name in the trace, ...
};

// The calls of an strace output file, in order.
std::vector<TracedCall> ParseTrace(const std::string& path);

class ToolFixture : public ::testing::Test {
 protected:
  static constexpr const char* kLogValue = "Changes";
  static constexpr const char* kLine = "added=1";

  ToolFixture();

  // Skips the test when strace is not installed.
  void RequireStrace();

  // Puts the old file and the old change log in place, no leftovers.
  void ResetState();

  // The tool's arguments for one insertion at the end of the file.
  std::vector<std::string> ToolArgs(bool logging) const;
  // Runs the tool, bare.
  ChildStatus RunTool(bool logging) const;
  // Runs the tool under strace with the given options, its trace written to
  // `traceFile`.
  ChildStatus RunTraced(const std::vector<std::string>& straceOptions,
                        bool logging,
                        const std::string& traceFile = "/dev/null") const;
  // strace's path filter for every file and directory a call touches.
  std::vector<std::string> PathFilter(bool logging) const;

  std::string ConfContent() const {
    return Exists(conf_) ? ReadFile(conf_) : "<missing>";
  }
  std::string LogContent() const;
  bool TempExists() const { return Exists(temp_); }
  // The files beside the configuration file whose names start with its
  // name, by name, with their content: temporary files that calls left.
  std::map<std::string, std::string> Leftovers() const;
  // Whether the registry key holds anything but the value file.
  bool RegistryLeftovers() const;
  // Every entry of the registry key but the value file, with its content:
  // what a killed call left, which later calls leave as it is.
  std::map<std::string, std::string> RegistryLeftoverContents() const;

  // Checks the disk against what the result code of a finished call
  // promises, starting from the old state. `beforeTheEdit`: the call failed
  // while it prepared the change log, before it touched the file, so a 6
  // leaves the file as it was. With `leftoverAllowed`, a temporary file may
  // stay beside the file and one in the registry key (one that the call
  // could not tell to be its own any more, so did not delete).
  void ExpectStateForResult(int result, bool logging, const std::string& where,
                            bool beforeTheEdit = false,
                            bool leftoverAllowed = false);

  TempDir dir_;
  TestRegistry registry_;
  std::string conf_;
  std::string temp_;
  std::string strace_;
  std::string oldContent_;
  std::string newContent_;
  std::string newerContent_;
  std::string oldLog_;
  std::string newLog_;
  std::string newerLog_;
};

}  // namespace addline::test

#endif  // ADDLINE_TESTS_RELIABILITY_TOOL_FIXTURE_H_
