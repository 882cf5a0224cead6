// The fault sweep: every file and registry operation of a call (an
// insertion, a removal, an undo) fails in turn, once and from then on, with
// each realistic error, until a call completes without reaching the fault;
// and every allocation of the call fails in turn. After every call the
// result code is the one its phase gives, the last error is the injected one
// (ENOMEM for an allocation), the file holds exactly the old or the new
// content as that code promises, no temporary file is left, no descriptor
// is lost, and the change log is as before or as the call makes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "addline.h"
#include "allocation_countdown.h"
#include "api/edit.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "oracle.h"
#include "reliability_util.h"
#include "removal/removal.h"
#include "removal/undo.h"
#include "test_util.h"

namespace addline::test {
namespace {

constexpr const char* kLogValue = "Changes";
// What a stale temporary file of an earlier, killed call holds.
constexpr const char* kStale = "half of an earlier attempt";

enum class Call { kInsert, kRemove, kUndo };

struct SweepCase {
  const char* name;
  Call call;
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
  // For a removal or an undo: the file after the call; an insertion's comes
  // from the oracle.
  std::string contentAfter;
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

// The error that a call hit by `kind` reports: the injected one, or for a
// short read (the file cut short during the load, as by another program)
// the "changed" error, and for a short write the I/O error.
SysError ExpectedError(const FaultKind& kind) {
  switch (kind.fault) {
    case FaultEnv::Fault::kError:
      return kind.error;
    case FaultEnv::Fault::kShortRead:
      return ESTALE;
    default:
      return EIO;
  }
}

// The path of the configuration file of every case.
std::string ConfPath(const TempDir& dir) { return dir.File("app.ini"); }

std::vector<SweepCase> Cases(const std::string& conf) {
  const std::string earlier = RecordBytes("old.ini", "x=1");
  return {
      {"insert: section anchor after, log appended", Call::kInsert,
       "[a]\r\nk=1\r\n;k=2\r\n[b]\r\nz=9\r\n", "k=new", "[a]", "[", "k=", true,
       ";", true, BinaryValueFile(earlier), false, ""},
      {"insert: no markers, log created", Call::kInsert, "a=1\r\nb=2", "c=3",
       "", "", "", false, "", true, std::nullopt, false, ""},
      {"insert: no log", Call::kInsert, "[s]\r\nv=1\r\n", "v=2", "[s]", "",
       "v=", false, "", false, std::nullopt, false, ""},
      {"insert: empty file, stale temp", Call::kInsert, "", "only", "", "", "",
       true, "", true, BinaryValueFile(""), true, ""},
      {"remove: the line of a section", Call::kRemove,
       "[a]\r\nN\r\nx=1\r\n[b]\r\nN\r\n", "N", "[a]", "[b]", "", false, "",
       false, BinaryValueFile(earlier), false, "[a]\r\nx=1\r\n[b]\r\nN\r\n"},
      {"remove: stale temp", Call::kRemove, "a\r\nN\r\n", "N", "", "", "",
       false, "", false, std::nullopt, true, "a\r\n"},
      {"undo: one record", Call::kUndo, "x=1\r\n\r\nN", "N", "", "", "", false,
       "", true, BinaryValueFile(RecordBytes(conf, "N")), false, "x=1\r\n"},
  };
}

// The numbers (1-based) of the operations of a reference run that split a
// call into phases; past the end when there is no such operation.
struct Phases {
  int claim, close, create, replace, commit;
  std::vector<std::string> ops;

  explicit Phases(const std::vector<std::string>& reference) : ops(reference) {
    const int none = static_cast<int>(ops.size()) + 1;
    auto find = [&](const char* name, int from) {
      for (int i = from; i <= static_cast<int>(ops.size()); ++i) {
        if (ops[i - 1] == name) return i;
      }
      return none;
    };
    claim = find("claim", 1);
    close = find("close", claim);
    create = find("create", claim);
    replace = find("replace", create);
    // The change log's new value goes in place right after the file.
    commit = find("commit-value", replace);
  }

  // Whether operation `n` works on the change log.
  bool OnTheLog(int n) const {
    const std::string& op = ops[n - 1];
    return op == "open-key" || op == "lock-value" || op == "query" ||
           op == "read-value" || op == "prepare-value";
  }

  // The result of a failure in operation `n`: the change log read or
  // prepared (before the file's temporary file is made) gives 6 with the
  // file untouched, the claim and the load 2, the replacement 3, and the
  // commit of the change log after it 6, the file then changed.
  int ResultAt(int n) const {
    if (n >= commit) return ADDLINE_LOG_FAILED;
    if (n >= create) return ADDLINE_WRITE_FAILED;
    if (n >= claim && !OnTheLog(n)) return ADDLINE_READ_FAILED;
    return ADDLINE_LOG_FAILED;
  }
};

class FaultSweepTest : public ::testing::Test {
 protected:
  FaultSweepTest()
      : registry_(dir_.File("registry")),
        conf_(ConfPath(dir_)),
        temp_(conf_ + ".temp"),
        env_(Env::Default()) {}

  void Prepare(const SweepCase& c) {
    WriteFile(conf_, c.content);
    for (const std::string& name : NamesBeside()) {
      unlink(dir_.File(name).c_str());
    }
    if (c.staleTemp) WriteFile(temp_, kStale);
    registry_.WriteRaw(kLogValue, c.valueBefore);
  }

  int Run(const SweepCase& c, SysError* error) {
    const CodePage cp;
    switch (c.call) {
      case Call::kInsert: {
        const InsertRequest request{conf_.c_str(),
                                    c.line,
                                    c.logging ? TestRegistry::kKey : "",
                                    c.sectionBegin,
                                    c.sectionEnd,
                                    c.anchor,
                                    c.insertAfter,
                                    c.commentMarker,
                                    c.logging ? kLogValue : ""};
        return InsertLine(env_, cp, request, error);
      }
      case Call::kRemove:
        return RemoveLine(
            env_, cp,
            {conf_, c.line, c.sectionBegin, c.sectionEnd, c.commentMarker},
            error);
      case Call::kUndo: {
        UndoReport report;
        return UndoChangeLog(env_, cp, TestRegistry::kKey, kLogValue, &report,
                             error);
      }
    }
    return -1;
  }

  // The file after a successful call.
  std::string ContentAfter(const SweepCase& c) const {
    if (c.call != Call::kInsert) return c.contentAfter;
    int oracleResult = -1;
    const std::string after = oracle::InsertIntoText(
        c.content, c.line, c.sectionBegin ? c.sectionBegin : "",
        c.sectionEnd ? c.sectionEnd : "", c.anchor ? c.anchor : "",
        c.insertAfter, c.commentMarker, CodePage(), &oracleResult);
    EXPECT_EQ(oracleResult, ADDLINE_OK) << c.name;
    return after;
  }

  // The value file after a successful call.
  std::optional<std::string> ValueAfter(const SweepCase& c) const {
    switch (c.call) {
      case Call::kInsert: {
        if (!c.logging) return c.valueBefore;
        const bool binary =
            c.valueBefore && c.valueBefore->compare(0, 4, "\x03\0\0\0", 4) == 0;
        return BinaryValueFile(
            (binary ? c.valueBefore->substr(4) : std::string()) +
            RecordBytes(conf_, c.line, c.sectionBegin ? c.sectionBegin : "",
                        c.sectionEnd ? c.sectionEnd : "", c.commentMarker));
      }
      case Call::kRemove:
        return c.valueBefore;
      case Call::kUndo:
        return BinaryValueFile("");
    }
    return std::nullopt;
  }

  // The names beside the configuration file that start with its name.
  std::vector<std::string> NamesBeside() const {
    std::vector<std::string> names;
    for (const std::string& name : ListDir(dir_.path())) {
      if (name != "app.ini" && name.starts_with("app.ini")) {
        names.push_back(name);
      }
    }
    return names;
  }

  // The whole disk state after a call: the file changed or not, a stale
  // temporary file exactly as it was, no other file beside it unless a
  // delete failed (`tempMayRemain`), the value as the call makes it when it
  // succeeded and as before otherwise.
  void CheckState(const SweepCase& c, bool fileChanged, bool succeeded,
                  bool tempMayRemain, const std::string& where) {
    ASSERT_TRUE(Exists(conf_)) << where;
    EXPECT_EQ(Escaped(ReadFile(conf_)),
              Escaped(fileChanged ? ContentAfter(c) : c.content))
        << where;
    if (c.staleTemp) {
      ASSERT_TRUE(Exists(temp_)) << where;
      EXPECT_EQ(ReadFile(temp_), kStale) << where;
    }
    if (!tempMayRemain) {
      EXPECT_EQ(NamesBeside(), c.staleTemp
                                   ? std::vector<std::string>{"app.ini.temp"}
                                   : std::vector<std::string>{})
          << where;
    }
    const std::optional<std::string> valueAfter =
        succeeded ? ValueAfter(c) : c.valueBefore;
    const std::optional<std::string> actual = registry_.ReadRaw(kLogValue);
    EXPECT_EQ(actual.has_value(), valueAfter.has_value()) << where;
    if (actual && valueAfter) {
      EXPECT_EQ(Escaped(*actual), Escaped(*valueAfter)) << where;
    }
    EXPECT_EQ(registry_.KeyEntries().size(), valueAfter ? 1u : 0u)
        << "registry leftovers " << where;
  }

  // The reference operations of a successful call of the case.
  std::vector<std::string> Reference(const SweepCase& c) {
    Prepare(c);
    env_.Disarm();
    SysError error = 0;
    EXPECT_EQ(Run(c, &error), ADDLINE_OK) << c.name;
    CheckState(c, true, true, false, std::string(c.name) + ", reference");
    return env_.operations();
  }

  TempDir dir_;
  TestRegistry registry_;
  std::string conf_;
  std::string temp_;
  FaultEnv env_;
};

TEST_F(FaultSweepTest, EveryOperationFailsInTurnWithEveryError) {
  long long calls = 0;
  long long injected = 0;
  std::map<int, long long> byResult;
  for (const SweepCase& c : Cases(conf_)) {
    const std::vector<std::string> reference = Reference(c);
    const Phases phases(reference);

    for (const FaultKind& kind : kFaults) {
      for (bool persistent : {false, true}) {
        for (int nth = 1;; ++nth) {
          const std::string where = std::string(c.name) + ", " + kind.name +
                                    (persistent ? " from" : " at") +
                                    " operation " + std::to_string(nth);
          ASSERT_LE(nth, static_cast<int>(reference.size()) + 1) << where;
          Prepare(c);
          env_.Arm(nth, kind.fault, kind.error, persistent);
          SysError error = 0;
          const int result = Run(c, &error);
          ++calls;
          ++byResult[result];
          const int effective = env_.firstEffective();
          int expected = ADDLINE_OK;
          if (effective > 0) {
            ++injected;
            expected = phases.ResultAt(effective);
            EXPECT_EQ(error, ExpectedError(kind))
                << where << " (" << reference[effective - 1] << ")";
          }
          EXPECT_EQ(result, expected)
              << where << " ("
              << (effective > 0 ? reference[effective - 1] : "no effect")
              << ")";
          const bool fileChanged = effective == 0 || effective >= phases.commit;
          // A file that cannot be deleted stays.
          const auto& ops = env_.operations();
          const bool deleteFailed =
              persistent && kind.fault == FaultEnv::Fault::kError &&
              std::find(ops.begin(), ops.end(), "delete") != ops.end();
          CheckState(c, fileChanged, result == ADDLINE_OK, deleteFailed, where);
          if (deleteFailed) {
            // The leftover does not stand in the way of the next call,
            // which leaves it as it is and nothing of its own.
            const std::vector<std::string> left = NamesBeside();
            env_.Disarm();
            registry_.WriteRaw(kLogValue, c.valueBefore);
            WriteFile(conf_, c.content);
            EXPECT_EQ(Run(c, &error), ADDLINE_OK) << where << ", next call";
            CheckState(c, true, true, true, where + ", next call");
            EXPECT_EQ(NamesBeside(), left) << where << ", next call";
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

// Exhausted memory at every allocation of a call: the result is that of
// the phase the call was in (ENOMEM its error), the disk is what the result
// promises, and no descriptor stays open.
TEST_F(FaultSweepTest, EveryAllocationFailsInTurn) {
  long long calls = 0;
  for (const SweepCase& c : Cases(conf_)) {
    const std::vector<std::string> reference = Reference(c);
    const Phases phases(reference);
    for (long nth = 1;; ++nth) {
      const std::string where = std::string(c.name) + ", allocation " +
                                std::to_string(nth) + " fails";
      Prepare(c);
      env_.Disarm();
      const size_t descriptors = OpenDescriptors();
      SysError error = 0;
      ArmAllocationFailure(nth, &env_);
      int result = -1;
      try {
        result = Run(c, &error);
      } catch (const std::bad_alloc&) {
        DisarmAllocationFailure();
        ADD_FAILURE() << where << " after " << OperationsAtAllocationFailure()
                      << " operations: the exception escaped the call";
        continue;
      }
      const bool failed = DisarmAllocationFailure();
      ++calls;
      EXPECT_EQ(OpenDescriptors(), descriptors) << where;
      if (!failed) {
        EXPECT_EQ(result, ADDLINE_OK) << where;
        CheckState(c, true, true, false, where);
        break;
      }
      // The operation that had started last when the allocation failed.
      const int at = static_cast<int>(OperationsAtAllocationFailure());
      const std::string in =
          at > 0 ? reference[at - 1] : std::string("nothing yet");
      std::set<int> allowed = {phases.ResultAt(std::max(at, 1))};
      // The load's buffers and the claim come before or with the close of
      // the load; the planning that follows it fails the replacement, the
      // preparation of the record after that the change log.
      if (at >= phases.close && at < phases.create) {
        allowed = {ADDLINE_WRITE_FAILED};
        if (c.logging && c.call == Call::kInsert) {
          allowed.insert(ADDLINE_LOG_FAILED);
        }
      }
      // Between the last operation in front of the claim and the claim, the
      // load has begun; an undo finds the record's file, which fails that
      // record alone, before it prepares the change log without it.
      if (at + 1 == phases.claim ||
          (c.call == Call::kUndo && at < phases.claim &&
           at + 2 >= phases.claim)) {
        allowed.insert(ADDLINE_READ_FAILED);
      }
      // Between the rename and the next operation, the replacement is done.
      if (at == phases.replace) allowed.insert(phases.ResultAt(at + 1));
      if (at >= phases.replace &&
          phases.commit > static_cast<int>(reference.size())) {
        allowed.insert(ADDLINE_OK);
      }
      EXPECT_TRUE(allowed.count(result) > 0)
          << where << " after " << in << ": result " << result;
      if (result != ADDLINE_OK) {
        EXPECT_EQ(error, ENOMEM) << where << " after " << in;
      }
      const bool fileChanged =
          result == ADDLINE_OK ||
          (result == ADDLINE_LOG_FAILED && at >= phases.replace);
      CheckState(c, fileChanged, result == ADDLINE_OK, false,
                 where + " after " + in);
      ASSERT_LT(nth, 100000) << where;
    }
  }
  ReportFigure("allocation sweep calls", calls);
}

// A layer whose file system has no second names, so that a backup is made
// as a copy.
class NoLinksEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override {
    std::unique_ptr<FileClaim> base;
    if (const SysError error = target()->ClaimFile(path, &base)) return error;
    *claim = std::make_unique<NoLinksClaim>(std::move(base));
    return 0;
  }

 private:
  class NoLinksClaim : public FileClaimWrapper {
   public:
    using FileClaimWrapper::FileClaimWrapper;
    SysError LinkBeside(const std::string&) override { return EPERM; }
  };
};

// An insertion that keeps a backup, every operation failing in turn, with
// backups made as second names and as copies, over no backup and an earlier
// one: a call that fails leaves the file as it was and the backup as it was
// or complete, one that succeeds leaves the backup holding the old content,
// and no temporary file stays unless it could not be deleted.
TEST(BackupFaultSweepTest, EveryOperationOfABackupFailsInTurn) {
  const std::string before = "[a]\r\nk=1\r\n[b]\r\n";
  const std::string after = "[a]\r\nk=1\r\nk=2\r\n[b]\r\n";
  const std::string earlierBackup = "an earlier backup\r\n";
  long long calls = 0;
  for (bool links : {true, false}) {
    for (bool backupExists : {false, true}) {
      TempDir dir;
      const std::string conf = dir.File("app.ini");
      const std::string backup = conf + ".bak";
      NoLinksEnv noLinks(Env::Default());
      FaultEnv env(links ? Env::Default() : static_cast<Env*>(&noLinks));
      const CodePage cp;
      const InsertRequest request{conf.c_str(), "k=2", "",  "[a]", "[",
                                  "k=",         true,  ";", ""};
      EditOptions options;
      options.backupSuffix = ".bak";
      for (const FaultKind& kind : kFaults) {
        for (bool persistent : {false, true}) {
          for (int nth = 1;; ++nth) {
            const std::string where =
                std::string(links ? "links" : "copies") +
                (backupExists ? ", earlier backup, " : ", no backup, ") +
                kind.name + (persistent ? " from" : " at") + " operation " +
                std::to_string(nth);
            ASSERT_LT(nth, 100) << where;
            for (const std::string& name : ListDir(dir.path())) {
              unlink(dir.File(name).c_str());
            }
            WriteFile(conf, before);
            if (backupExists) WriteFile(backup, earlierBackup);
            env.Arm(nth, kind.fault, kind.error, persistent);
            EditReport report;
            SysError error = 0;
            const int result =
                InsertLine(env, cp, request, options, &report, &error);
            ++calls;
            const auto& ops = env.operations();
            const int effective = env.firstEffective();
            const std::string op =
                effective > 0 ? ops[effective - 1] : std::string("no effect");
            if (result == ADDLINE_OK) {
              EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(after))
                  << where << " (" << op << ")";
              EXPECT_EQ(Escaped(ReadFile(backup)), Escaped(before))
                  << where << " (" << op << ")";
            } else {
              EXPECT_TRUE(result == ADDLINE_READ_FAILED ||
                          result == ADDLINE_WRITE_FAILED)
                  << where << " (" << op << "): result " << result;
              EXPECT_GT(effective, 0) << where << ": result " << result;
              EXPECT_EQ(error, ExpectedError(kind))
                  << where << " (" << op << ")";
              EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(before))
                  << where << " (" << op << ")";
              if (Exists(backup)) {
                const std::string kept = ReadFile(backup);
                EXPECT_TRUE(kept == before ||
                            (backupExists && kept == earlierBackup))
                    << where << " (" << op << "): backup " << Escaped(kept);
              } else {
                EXPECT_FALSE(backupExists) << where << " (" << op << ")";
              }
            }
            const bool deleteFailed =
                persistent && kind.fault == FaultEnv::Fault::kError &&
                std::find(ops.begin(), ops.end(), "delete") != ops.end();
            if (!deleteFailed) {
              for (const std::string& name : ListDir(dir.path())) {
                EXPECT_TRUE(name == "app.ini" || name == "app.ini.bak")
                    << where << " (" << op << "): " << name << " left";
              }
            }
            if (!env.fired()) break;
          }
        }
      }
    }
  }
  ReportFigure("backup fault sweep calls", calls);
}

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// The tool's --create as platform operations: the missing name located, the
// file made there, the insertion into it, and, when that fails, the file
// taken back. Every operation fails in turn, once and from then on: the
// file stays exactly when the insertion succeeded, with its line, and a
// failed call leaves nothing beside it.
TEST(CreateFaultSweepTest, EveryStepOfACreatedFileFailsInTurn) {
  TempDir dir;
  const std::string conf = dir.File("new.ini");
  FaultEnv env(Env::Default());
  long long calls = 0;
  for (const FaultKind& kind : kFaults) {
    if (kind.fault != FaultEnv::Fault::kError) continue;
    for (const bool persistent : {false, true}) {
      for (int nth = 1;; ++nth) {
        const std::string where = std::string(kind.name) +
                                  (persistent ? " from" : " at") +
                                  " operation " + std::to_string(nth);
        ASSERT_LT(nth, 100) << where;
        for (const std::string& name : ListDir(dir.path())) {
          unlink(dir.File(name).c_str());
        }
        env.Arm(nth, kind.fault, kind.error, persistent);
        std::unique_ptr<FileLocation> location;
        std::string unsafeStep;
        bool created = false;
        SysError error =
            env.LocateFile(conf, LastLink::kFollow, &location, &unsafeStep);
        if (error == 0) error = env.CreateMissingFile(*location, &created);
        int result = ADDLINE_READ_FAILED;
        if (error == 0) {
          const InsertRequest request{conf.c_str(), "a=1", "", "", "",
                                      "",           false, "", ""};
          EditOptions options;
          options.location = location.get();
          EditReport report;
          result =
              InsertLine(env, CodePage(), request, options, &report, &error);
        }
        if (result != ADDLINE_OK && created) env.RemoveCreatedFile(*location);
        ++calls;
        // From a failed removal on, what could not be removed stays.
        const std::vector<std::string>& ops = env.operations();
        const auto failedFrom = [&](const char* name) {
          return persistent &&
                 std::find(ops.begin(), ops.end(), name) != ops.end();
        };
        if (result == ADDLINE_OK) {
          EXPECT_EQ(ReadFile(conf), "a=1\r\n") << where;
        } else if (!failedFrom("remove-file")) {
          EXPECT_FALSE(Exists(conf)) << where << " (result " << result << ")";
        }
        if (!failedFrom("delete") && !failedFrom("remove-file")) {
          EXPECT_EQ(ListDir(dir.path()).size(), result == ADDLINE_OK ? 1u : 0u)
              << where;
        }
        if (!env.fired()) break;
      }
    }
  }
  ReportFigure("create fault sweep calls", calls);
}

}  // namespace
}  // namespace addline::test
