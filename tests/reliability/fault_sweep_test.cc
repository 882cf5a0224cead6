// The fault sweep: every file and registry operation of a call fails in
// turn, once and from then on, with each realistic error, until a call
// completes without reaching the fault. After every call the result code is
// the one its phase gives, the last error is the injected one, the file holds
// exactly the old or the new content as that code promises, no temporary
// file is left, and the change log is as before or one record longer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "addline.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "oracle.h"
#include "reliability_util.h"
#include "test_util.h"

namespace addline::testing {
namespace {

constexpr const char* kLogValue = "Changes";

struct SweepCase {
  const char* name;
  std::string content;
  const char* line;
  const char* sectionBegin;
  const char* sectionEnd;
  const char* anchor;
  bool insertAfter;
  const char* commentMarker;
  bool logging;
  // The value file before the call; nullopt when the value does not exist.
  std::optional<std::string> valueBefore;
  // A stale temporary file of an earlier, killed call.
  bool staleTemp;
};

struct FaultKind {
  const char* name;
  FaultEnv::Fault fault;
  SysError error;
};

const FaultKind kFaults[] = {
    {"no space", FaultEnv::Fault::kError, ENOSPC},
    {"I/O error", FaultEnv::Fault::kError, EIO},
    {"access denied", FaultEnv::Fault::kError, EACCES},
    {"sharing violation", FaultEnv::Fault::kError, EBUSY},
    {"short write", FaultEnv::Fault::kShortWrite, 0},
    {"short read", FaultEnv::Fault::kShortRead, 0},
};

std::vector<SweepCase> Cases() {
  const std::string earlier = RecordBytes("old.ini", "x=1");
  return {
      {"section anchor after, log appended",
       "[a]\r\nk=1\r\n;k=2\r\n[b]\r\nz=9\r\n", "k=new", "[a]", "[", "k=", true,
       ";", true, BinaryValueFile(earlier), false},
      {"no markers, log created", "a=1\r\nb=2", "c=3", "", "", "", false, "",
       true, std::nullopt, false},
      {"log of another type replaced", "a=1\r\n", "c=3", nullptr, nullptr,
       nullptr, true, "#", true, std::string("\x01\0\0\0text", 8), false},
      {"no log", "[s]\r\nv=1\r\n", "v=2", "[s]", "", "v=", false, "", false,
       std::nullopt, false},
      {"empty file, stale temp", "", "only", "", "", "", true, "", true,
       BinaryValueFile(""), true},
  };
}

// Which result a fault at the operation with this name and position gives:
// the load comes first (2), then the replacement up to the rename (3), then
// the change log (6).
int ResultForPhase(const std::vector<std::string>& reference, int index) {
  const auto create = std::find(reference.begin(), reference.end(), "create") -
                      reference.begin();
  const auto openKey =
      std::find(reference.begin(), reference.end(), "open-key") -
      reference.begin();
  if (index < create) return ADDLINE_READ_FAILED;
  if (index < openKey) return ADDLINE_WRITE_FAILED;
  return ADDLINE_LOG_FAILED;
}

class FaultSweepTest : public ::testing::Test {
 protected:
  FaultSweepTest()
      : registry_(dir_.File("registry")),
        conf_(dir_.File("app.ini")),
        temp_(conf_ + ".temp"),
        env_(Env::Default()) {}

  void Prepare(const SweepCase& c) {
    WriteFile(conf_, c.content);
    if (c.staleTemp) {
      WriteFile(temp_, "half of an earlier attempt");
    } else {
      unlink(temp_.c_str());
    }
    registry_.WriteRaw(kLogValue, c.valueBefore);
  }

  InsertRequest Request(const SweepCase& c) const {
    return {
        conf_.c_str(),  c.line,          c.logging ? TestRegistry::kKey : "",
        c.sectionBegin, c.sectionEnd,    c.anchor,
        c.insertAfter,  c.commentMarker, c.logging ? kLogValue : ""};
  }

  // The whole disk state after a call, against what `result` promises.
  void CheckState(const SweepCase& c, const std::string& expectedNew,
                  int result, bool tempMayRemain, const std::string& where) {
    const bool changed = result == ADDLINE_OK || result == ADDLINE_LOG_FAILED;
    ASSERT_TRUE(Exists(conf_)) << where;
    EXPECT_EQ(Escaped(ReadFile(conf_)),
              Escaped(changed ? expectedNew : c.content))
        << where;
    if (!tempMayRemain) {
      EXPECT_FALSE(Exists(temp_)) << where;
    }
    std::optional<std::string> valueAfter = c.valueBefore;
    if (result == ADDLINE_OK && c.logging) {
      const bool binary =
          c.valueBefore && c.valueBefore->compare(0, 4, "\x03\0\0\0", 4) == 0;
      valueAfter = BinaryValueFile(
          (binary ? c.valueBefore->substr(4) : std::string()) +
          RecordBytes(conf_, c.line, c.sectionBegin ? c.sectionBegin : "",
                      c.sectionEnd ? c.sectionEnd : "", c.commentMarker));
    }
    const std::optional<std::string> actual = registry_.ReadRaw(kLogValue);
    EXPECT_EQ(actual.has_value(), valueAfter.has_value()) << where;
    if (actual && valueAfter) {
      EXPECT_EQ(Escaped(*actual), Escaped(*valueAfter)) << where;
    }
    EXPECT_EQ(ListDir(registry_.keyDir()).size(), valueAfter ? 1u : 0u)
        << "registry leftovers " << where;
  }

  TempDir dir_;
  TestRegistry registry_;
  std::string conf_;
  std::string temp_;
  FaultEnv env_;
};

TEST_F(FaultSweepTest, EveryOperationFailsInTurnWithEveryError) {
  const CodePage cp;
  long long calls = 0;
  long long injected = 0;
  std::map<int, long long> byResult;
  for (const SweepCase& c : Cases()) {
    int oracleResult = -1;
    const std::string expectedNew = oracle::InsertIntoText(
        c.content, c.line, c.sectionBegin ? c.sectionBegin : "",
        c.sectionEnd ? c.sectionEnd : "", c.anchor ? c.anchor : "",
        c.insertAfter, c.commentMarker, cp, &oracleResult);
    ASSERT_EQ(oracleResult, ADDLINE_OK) << c.name;

    Prepare(c);
    env_.Disarm();
    SysError error = 0;
    ASSERT_EQ(InsertLine(env_, cp, Request(c), &error), ADDLINE_OK) << c.name;
    const std::vector<std::string> reference = env_.operations();

    for (const FaultKind& kind : kFaults) {
      for (bool persistent : {false, true}) {
        for (int nth = 1;; ++nth) {
          const std::string where = std::string(c.name) + ", " + kind.name +
                                    (persistent ? " from" : " at") +
                                    " operation " + std::to_string(nth);
          ASSERT_LE(nth, static_cast<int>(reference.size()) + 1) << where;
          Prepare(c);
          env_.Arm(nth, kind.fault, kind.error, persistent);
          const int result = InsertLine(env_, cp, Request(c), &error);
          ++calls;
          ++byResult[result];
          const int effective = env_.first_effective();
          int expected = ADDLINE_OK;
          if (effective > 0) {
            ++injected;
            expected = ResultForPhase(reference, effective - 1);
            EXPECT_EQ(error,
                      kind.fault == FaultEnv::Fault::kError ? kind.error : EIO)
                << where << " (" << reference[effective - 1] << ")";
          }
          EXPECT_EQ(result, expected)
              << where << " ("
              << (effective > 0 ? reference[effective - 1] : "no effect")
              << ")";
          // A file that cannot be deleted stays, and so does a stale one
          // that the call never got to open.
          const auto& ops = env_.operations();
          const bool deleteFailed =
              persistent && kind.fault == FaultEnv::Fault::kError &&
              std::find(ops.begin(), ops.end(), "delete") != ops.end();
          const bool staleUntouched =
              c.staleTemp && effective > 0 &&
              effective - 1 <=
                  std::find(reference.begin(), reference.end(), "create") -
                      reference.begin();
          CheckState(c, expectedNew, result, deleteFailed || staleUntouched,
                     where);
          if (deleteFailed || staleUntouched) {
            // The leftover does not stand in the way of the next call.
            env_.Disarm();
            registry_.WriteRaw(kLogValue, c.valueBefore);
            WriteFile(conf_, c.content);
            EXPECT_EQ(InsertLine(env_, cp, Request(c), &error), ADDLINE_OK)
                << where << ", next call";
            CheckState(c, expectedNew, ADDLINE_OK, false,
                       where + ", next call");
          }
          if (!env_.fired()) break;
        }
      }
    }
  }
  ReportFigure("fault sweep calls", calls);
  ReportFigure("fault sweep faults injected", injected);
  for (const auto& [result, count] : byResult) {
    ReportFigure("fault sweep result " + std::to_string(result), count);
  }
}

}  // namespace
}  // namespace addline::testing
