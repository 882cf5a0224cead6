// The Windows Installer actions' logic (src/msi) on the Win32 backend, apart
// from Windows Installer: an insertion and a removal with each of their
// operations failed in turn, once or from then on (as a process that stops
// there), each followed by the rollback, which must leave the files and the
// product's keys byte for byte as they were, or, when the execute succeeded
// all the same, by the commit, which must leave them exactly as a clean run
// does; the rollback of a file that the user changed since; the exact removal
// of an installation's copy of a line among the user's copies; the
// CustomActionData and journal encodings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "addline.h"
#include "api/call_flags.h"
#include "api/file_encoding.h"
#include "fault_env.h"
#include "locate/placement.h"
#include "msi/action_data.h"
#include "msi/exact_removal.h"
#include "msi/installer_keys.h"
#include "msi/journal.h"
#include "msi/product_state.h"
#include "msi/row_actions.h"
#include "result_codes.h"
#include "store/change_log.h"
#include "win_util.h"

namespace addline::msi {
namespace {

using wintest::Escaped;

// Handed to FaultEnv::Arm for every injected fault, so file and registry operations fail with the
// same error.
constexpr SysError kInjected = ERROR_DISK_FULL;

// The installer's keys, each operation counted, and failed when armed, by
// the FaultEnv that counts the file and registry operations too.
class FaultKeys final : public InstallerKeys {
 public:
  explicit FaultKeys(FaultEnv& env) : env_(env) {}
  // Each counted operation asks Fails first and returns the injected error without touching the
  // real registry; otherwise it passes the call on unchanged. `error` is read only after Fails
  // returned true.
  SysError Create(const std::string& path) override {
    SysError error;
    if (Fails("keys-create", &error)) return error;
    return base_.Create(path);
  }
  SysError Read(const std::string& path, const std::string& name,
                uint32_t* type, std::string* bytes) override {
    SysError error;
    if (Fails("keys-read", &error)) return error;
    return base_.Read(path, name, type, bytes);
  }
  SysError ValueNames(const std::string& path,
                      std::vector<std::string>* names) override {
    SysError error;
    if (Fails("keys-names", &error)) return error;
    return base_.ValueNames(path, names);
  }
  SysError DeleteValue(const std::string& path,
                       const std::string& name) override {
    SysError error;
    if (Fails("keys-delete-value", &error)) return error;
    return base_.DeleteValue(path, name);
  }
  SysError DeleteIfEmpty(const std::string& path) override {
    SysError error;
    if (Fails("keys-delete-key", &error)) return error;
    return base_.DeleteIfEmpty(path);
  }
  // Neither counted nor failed: it only classifies an error code, and counting it would add a step
  // to the numbering that is no operation.
  bool IsNotFound(SysError error) const override {
    return base_.IsNotFound(error);
  }

 private:
  // Counts the operation under `name` in the shared FaultEnv, which decides whether this one is
  // due to fail. Only kError counts as a failure here.
  bool Fails(const char* name, SysError* error) {
    return env_.Next(name, error) == FaultEnv::Fault::kError;
  }
  // The same object that wraps the file operations, so that file and registry steps share one
  // numbering and a single Arm can hit either kind. It must outlive this object.
  FaultEnv& env_;
  InstallerKeys& base_ = InstallerKeys::Default();
};

// Collects the actions' messages in memory, one per line. Errors get the prefix "error: ", which
// EveryOperationFailed searches for, so changing the prefix here breaks that check.
class MemoryLog final : public ActionLog {
 public:
  void Info(const std::string& text) override { text_ += text + "\n"; }
  void Error(const std::string& text) override {
    text_ += "error: " + text + "\n";
  }
  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// Every key and value below HKEY_LOCAL_MACHINE\Software\addline.
using Registry = std::map<std::string, std::pair<DWORD, std::string>>;

// Adds the key at `path` and everything below it to `out`. The key itself is entered as its path
// with a trailing backslash, so that a key left behind empty still makes two snapshots differ. A
// key that cannot be opened adds nothing, which makes an absent tree an empty map.
void ReadTree(const std::string& path, Registry* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  (*out)[path + "\\"] = {0, ""};
  char name[512];
  // Each value is read in two calls: the first, without a buffer, yields its type and size, the
  // second fetches the data. Any result but success ends the enumeration.
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    DWORD type = 0, size = 0;
    if (RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    std::string data(size, '\0');
    // The first call replaced the buffer size with the length of the name, so it has to be set
    // again before the second call.
    length = sizeof name;
    RegEnumValueA(key, i, name, &length, nullptr, &type,
                  reinterpret_cast<BYTE*>(data.data()), &size);
    (*out)[path + "\\" + name] = {type, data};
  }
  // The names of the subkeys are gathered first and the key is closed before the recursion, so
  // only one key is open at a time however deep the tree is.
  std::vector<std::string> keys;
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
    keys.push_back(name);
  }
  RegCloseKey(key);
  for (const std::string& sub : keys) ReadTree(path + "\\" + sub, out);
}

// Makes the product's keys equal to a snapshot from ReadTree. Everything there is deleted first,
// because writing alone would leave behind keys and values that the snapshot does not have.
void WriteTree(const Registry& registry) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAddlineKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAddlineKey);
  for (const auto& [where, value] : registry) {
    // The last backslash parts the key from the value name. An entry with nothing behind it, as
    // "Software\addline\", stands for the key alone: the key is created and no value is set.
    const size_t slash = where.rfind('\\');
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, where.substr(0, slash).c_str(), 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (slash + 1 < where.size()) {
      RegSetValueExA(key, where.substr(slash + 1).c_str(), 0, value.first,
                     reinterpret_cast<const BYTE*>(value.second.data()),
                     static_cast<DWORD>(value.second.size()));
    }
    RegCloseKey(key);
  }
}

// Everything that a rollback has to give back: the bytes of the file and the whole tree of the
// product's keys. The tests compare two of these for equality, so a leftover empty key counts as a
// difference too.
struct State {
  std::string file;
  Registry registry;
  bool operator==(const State&) const = default;
};

// Text for failure messages; each registry entry is printed with the number of its type and its
// bytes escaped, since the change log, the row list and the journal are binary.
std::string Describe(const State& state) {
  std::string text = "file: " + Escaped(state.file) + "\n";
  for (const auto& [where, value] : state.registry) {
    text += where + " (" + std::to_string(value.first) +
            "): " + Escaped(value.second) + "\n";
  }
  return text;
}

class RowActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's keys are the one place of the registry that the actions
    // write; no other test may have any there while this one runs.
    ASSERT_FALSE(wintest::MachineKeyExists(kAddlineKey))
        << "HKLM\\" << kAddlineKey << " exists before the test";
    // Every test starts from the same file and the same insertion; a test that needs another row
    // or other flags changes its own fixture's copy.
    wintest::WriteFile(file_, kOriginal);
    insertion_.productCode = kProduct;
    // Commit is given the transaction, while the journal is stored under the token and RollBack is
    // given that. A test that sets one must pass the matching value to the other calls.
    insertion_.transaction = "T1";
    insertion_.token = "T1.1";
    insertion_.row = "Port2";
    insertion_.file = file_;
    insertion_.line = "port2=9090";
    insertion_.sectionBegin = "[General]";
    insertion_.sectionEnd = "[";
    // Two lines of kOriginal contain this text, "; port=80" and "port=8080". The new line is
    // expected behind the second one, still inside [General].
    insertion_.anchor = "port=";
    insertion_.commentMarker = ";";
    insertion_.insertAfter = true;
    insertion_.flags = ADDLINE_AT_LINE_START | ADDLINE_ONCE;
  }
  // Also runs after a test that stopped at an ASSERT, so that the check at the start of SetUp does
  // not fail for the tests that follow.
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAddlineKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAddlineKey);
  }

  State Now() {
    State state;
    state.file = wintest::ReadFile(file_);
    ReadTree(kAddlineKey, &state.registry);
    return state;
  }
  // The counterpart of Now: it puts both the file and the keys back, so that each round of a test
  // starts from the same state.
  void Restore(const State& state) {
    wintest::WriteFile(file_, state.file);
    WriteTree(state.registry);
  }
  // Takes the row from insertion_. The removal tested below belongs to the same row, so this
  // serves its rollback as well.
  RollbackData RollbackOf(const std::string& token) {
    return {kProduct, token, insertion_.row};
  }

  // Runs `execute` once cleanly and then with each of its operations
  // failed, once and from then on: the rollback (run with a clean layer)
  // must give back `before` exactly, and an execute that succeeded in spite
  // of the fault, followed by the commit, must give what the clean run gave.
  template <typename Execute>
  void EveryOperationFailed(const State& before, const std::string& token,
                            Execute execute) {
    // The first run has no fault armed. It shows that the execute works at all and yields the list
    // of operations to fail.
    env_.Disarm();
    ASSERT_TRUE(execute()) << log_.text();
    // A copy, since the later runs go through the same env_. Its size sets how many faults are
    // tried, and its names tell in a failure message which step was hit.
    const std::vector<std::string> operations = env_.operations();
    // The commit goes through clean_, so its own operations are neither counted nor failed. `done`
    // is taken behind it, because a later run that succeeds is committed too before the
    // comparison.
    Commit(clean_, {kProduct, "T1"});
    const State done = Now();
    // An execute that changed nothing would let the comparisons below pass without showing
    // anything.
    ASSERT_NE(done, before);
    // With three operations this makes six runs: 1, 2 and 3 failed alone, with the steps after
    // them working again, then 1, 2 and 3 each failed together with all that follow.
    for (bool persistent : {false, true}) {
      for (size_t i = 0; i < operations.size(); ++i) {
        const std::string what = "operation " + std::to_string(i + 1) + " (" +
                                 operations[i] + ")" +
                                 (persistent ? " and every later one" : "");
        Restore(before);
        // The search for the error message below must see the text of this run only.
        log_.Clear();
        // Operations are numbered from 1, so i = 0 arms the first one; `what` names the same
        // number.
        env_.Arm(static_cast<int>(i + 1), FaultEnv::Fault::kError, kInjected,
                 persistent);
        const bool succeeded = execute();
        // Disarmed before anything is judged, so that no fault is left over for a later step.
        env_.Disarm();
        // A fault may hit a step that the execute can do without. It then has to end exactly where
        // the clean run did, with nothing half done.
        if (succeeded) {
          Commit(clean_, {kProduct, "T1"});
          EXPECT_EQ(Now(), done) << what << " failed, the execute succeeded:\n"
                                 << Describe(Now()) << log_.text();
          continue;
        }
        // A failed execute must have logged an error that names its row. Both the insertion and
        // the removal use the row Port2.
        EXPECT_NE(log_.text().find("error: AddLine row \"Port2\""),
                  std::string::npos)
            << what << ": " << log_.text();
        // No commit comes before this: the rollback works from what the failed execute left
        // behind, with a layer that no longer fails.
        RollBack(clean_, RollbackOf(token));
        EXPECT_EQ(Now(), before) << what << " failed, then the rollback:\n"
                                 << Describe(Now()) << log_.text();
      }
    }
  }

  const std::string kProduct = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
  const std::string kOriginal =
      "; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n"
      "port=8080\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n";
  // Members are constructed in the order of their declaration, and the ones below build on those
  // above: file_ on dir_, keys_ on env_, and the two contexts on env_, keys_ and log_. Keep that
  // order.
  wintest::TempDir dir_;
  const std::string file_ = dir_.File("app.ini");
  InsertData insertion_;
  MemoryLog log_;
  FaultEnv env_{Env::Default()};
  FaultKeys keys_{env_};
  // The context under test, whose file and registry operations are counted and can be made to
  // fail. clean_ does the same work directly on the real ones; both write to the same log_.
  const ActionContext context_{env_, keys_, log_, static_cast<int>(GetACP())};
  const ActionContext clean_{*Env::Default(), InstallerKeys::Default(), log_,
                             static_cast<int>(GetACP())};
};

TEST_F(RowActionsTest, InsertionFailedAnywhereRollsBackExactly) {
  const State before = Now();
  EveryOperationFailed(before, "T1.1",
                       [&] { return ExecuteInsert(context_, insertion_); });
}

// Installs and commits cleanly first, so that the removal has a real record to work from. The
// state to come back to after each fault is therefore the installed one, not the original file.
TEST_F(RowActionsTest, RemovalFailedAnywhereRollsBackExactly) {
  ASSERT_TRUE(ExecuteInsert(clean_, insertion_)) << log_.text();
  Commit(clean_, {kProduct, "T1"});
  const State installed = Now();
  ASSERT_EQ(installed.file,
            "; Example configuration\r\n[General]\r\nname=demo\r\n; "
            "port=80\r\nport=8080\r\nport2=9090\r\n\r\n[Paths]\r\nbin=C:"
            "\\demo\\bin\r\n");
  std::vector<RemoveData> removals =
      RemovalsOf(clean_, kProduct, {insertion_.row}, {insertion_.row}, false);
  ASSERT_EQ(removals.size(), 1u) << log_.text();
  RemoveData removal = removals[0];
  // EveryOperationFailed commits the transaction T1, and the token must be the one that it is
  // given for the rollback.
  removal.transaction = "T1";
  removal.token = "T1.1";
  EveryOperationFailed(installed, "T1.1",
                       [&] { return ExecuteRemove(context_, removal); });
  // Clean, the removal leaves the file as it was and no key behind.
  Restore(installed);
  ASSERT_TRUE(ExecuteRemove(clean_, removal)) << log_.text();
  Commit(clean_, {kProduct, "T1"});
  // The empty map demands that the addline key itself is gone, since ReadTree would list even a
  // key without values.
  EXPECT_EQ(Now(), (State{kOriginal, {}})) << Describe(Now());
}

// Rolls back an insertion that was never committed, after the file was edited. The file then holds
// neither the bytes from before the insertion nor those that it left, so restoring it would lose
// the user's line.
TEST_F(RowActionsTest, RollbackLeavesAFileThatWasChangedSince) {
  ASSERT_TRUE(ExecuteInsert(clean_, insertion_)) << log_.text();
  const std::string edited = wintest::ReadFile(file_) + "user=1\r\n";
  wintest::WriteFile(file_, edited);
  RollBack(clean_, RollbackOf("T1.1"));
  EXPECT_EQ(wintest::ReadFile(file_), edited);
  EXPECT_NE(log_.text().find("was changed since the installation changed it"),
            std::string::npos)
      << log_.text();
  // The change log and the row list are taken back all the same, and a
  // second rollback finds nothing to do.
  EXPECT_FALSE(wintest::MachineKeyExists(kAddlineKey));
  log_.Clear();
  RollBack(clean_, RollbackOf("T1.1"));
  EXPECT_NE(log_.text().find("nothing was changed"), std::string::npos)
      << log_.text();
}

TEST_F(RowActionsTest, ALineNoLongerAtItsPlaceGoesOnlyWhenItWentInOnce) {
  // The user adds another anchor line behind the one the line went after:
  // the installation's copy is no longer where its insertion puts a line. A
  // row that inserted once knows that the section held no other copy, and
  // takes out the one there is; any other row leaves the file alone.
  const std::string added =
      "; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n"
      "port=8080\r\nport2=9090\r\nport=8081\r\n\r\n[Paths]\r\nbin=C:"
      "\\demo\\bin\r\n";
  const std::string taken =
      "; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n"
      "port=8080\r\nport=8081\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n";
  for (const unsigned flags :
       {ADDLINE_AT_LINE_START | ADDLINE_ONCE, ADDLINE_AT_LINE_START}) {
    // Names the flags of the pass in a failure message, since both passes run through the same
    // checks.
    SCOPED_TRACE(flags);
    wintest::WriteFile(file_, kOriginal);
    insertion_.flags = flags;
    log_.Clear();
    ASSERT_TRUE(ExecuteInsert(clean_, insertion_)) << log_.text();
    Commit(clean_, {kProduct, "T1"});
    // An insertion would now go behind port=8081, the last anchor line, while the installed copy
    // still stands behind port=8080. The position alone therefore no longer points to it.
    wintest::WriteFile(file_, added);
    std::vector<RemoveData> removals =
        RemovalsOf(clean_, kProduct, {insertion_.row}, {insertion_.row}, false);
    ASSERT_EQ(removals.size(), 1u);
    removals[0].transaction = "T2";
    removals[0].token = "T2.1";
    // Succeeds in both passes: a line that is left in the file is a message in the log and not a
    // failure of the removal.
    ASSERT_TRUE(ExecuteRemove(clean_, removals[0])) << log_.text();
    Commit(clean_, {kProduct, "T2"});
    if (flags & ADDLINE_ONCE) {
      EXPECT_EQ(wintest::ReadFile(file_), taken);
    } else {
      EXPECT_EQ(wintest::ReadFile(file_), added);
      EXPECT_NE(log_.text().find("is no longer where the installation put it"),
                std::string::npos)
          << log_.text();
    }
    // Either way the record is gone, and with it the product's keys.
    EXPECT_FALSE(wintest::MachineKeyExists(kAddlineKey));
  }
}

// Makes three records, index 0 for Port2, 1 for Other and 2 for Port2 again, and checks which of
// them are chosen for removal and in which order.
TEST_F(RowActionsTest, RemovalsAreTheRowsRecordsNewestFirst) {
  InsertData other = insertion_;
  other.row = "Other";
  other.line = "other=1";
  other.token = "T1.2";
  ASSERT_TRUE(ExecuteInsert(clean_, insertion_)) << log_.text();
  ASSERT_TRUE(ExecuteInsert(clean_, other)) << log_.text();
  // Without ADDLINE_ONCE the same line goes in a second time, which gives the row Port2 its second
  // record, at index 2.
  insertion_.flags = ADDLINE_AT_LINE_START;
  insertion_.token = "T1.3";
  ASSERT_TRUE(ExecuteInsert(clean_, insertion_)) << log_.text();
  // The first list holds the rows to remove, the second the rows that the table still has, and the
  // last argument tells whether the whole product goes.
  std::vector<RemoveData> removals = RemovalsOf(
      clean_, kProduct, {insertion_.row}, {insertion_.row, "Other"}, false);
  ASSERT_EQ(removals.size(), 2u);
  // Going from the newest to the oldest, a record that is taken out leaves the indexes of the
  // earlier ones as they were.
  EXPECT_EQ(removals[0].index, 2u);
  EXPECT_EQ(removals[1].index, 0u);
  // A row that the table no longer has goes with the whole product alone.
  EXPECT_EQ(
      RemovalsOf(clean_, kProduct, {insertion_.row}, {insertion_.row}, false)
          .size(),
      2u);
  removals =
      RemovalsOf(clean_, kProduct, {insertion_.row}, {insertion_.row}, true);
  // Other is in neither list, yet its record at index 1 is now included, between the two of Port2.
  ASSERT_EQ(removals.size(), 3u);
  EXPECT_EQ(removals[1].index, 1u);
  EXPECT_EQ(removals[1].row, "Other");
  // A change log that does not match the row list is left alone.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKeyPath(kProduct).c_str(),
                          0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // One row against the three records of the change log: it can no longer be told which record
  // belongs to which row, so no removal is offered at all.
  const std::string rows = EncodeRows({{0, "Port2"}});
  RegSetValueExA(key, kRowsValue, 0, REG_BINARY,
                 reinterpret_cast<const BYTE*>(rows.data()),
                 static_cast<DWORD>(rows.size()));
  RegCloseKey(key);
  log_.Clear();
  EXPECT_TRUE(
      RemovalsOf(clean_, kProduct, {insertion_.row}, {insertion_.row}, false)
          .empty());
  EXPECT_NE(log_.text().find("does not match its row list"), std::string::npos)
      << log_.text();
}

TEST_F(RowActionsTest, AJournalIsAsSmallAsItsChanges) {
  // A product whose change log is large already: each execute's journal
  // holds the bytes that it changed, not the values that it changed them in.
  std::string log;
  for (int i = 0; i < 2000; ++i) {
    ChangeLogRecord record{file_, "old" + std::to_string(i), "", "", ";"};
    record.tagged = true;
    record.stringsCodePage = kUtf8CodePage;
    record.unmarkedCodePage = 1252;
    ASSERT_TRUE(EncodeChangeLogRecord(record, &log));
  }
  // One entry for each of the 2000 records, so that the row list and the change log match in
  // number.
  const std::vector<RowEntry> oldRows(2000, RowEntry{0, "Old"});
  const std::string rows = EncodeRows(oldRows);
  ASSERT_EQ(InstallerKeys::Default().Create(ProductKeyPath(kProduct)), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKeyPath(kProduct).c_str(),
                          0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegSetValueExA(key, kChangeLogValue, 0, REG_BINARY,
                 reinterpret_cast<const BYTE*>(log.data()),
                 static_cast<DWORD>(log.size()));
  RegSetValueExA(key, kRowsValue, 0, REG_BINARY,
                 reinterpret_cast<const BYTE*>(rows.data()),
                 static_cast<DWORD>(rows.size()));
  RegCloseKey(key);
  // Makes sure that the test means something: the change log alone is over a hundred times larger
  // than the limit set for the journal below.
  ASSERT_GT(log.size(), 100000u);
  const State before = Now();
  ASSERT_TRUE(ExecuteInsert(clean_, insertion_)) << log_.text();
  uint32_t type = 0;
  std::string journal;
  // Read before any commit or rollback, while the journal of this execute is still stored under
  // its token.
  ASSERT_EQ(InstallerKeys::Default().Read(JournalKeyPath(kProduct), "T1.1",
                                          &type, &journal),
            0);
  // The file's line, the record and the row, and the fields around them.
  EXPECT_LT(journal.size(), 1000u) << Escaped(journal);
  // The small journal must still be enough to bring both large values back byte for byte.
  RollBack(clean_, RollbackOf("T1.1"));
  EXPECT_EQ(Now(), before);
}

// Compares the value as it is now with what the change left and with what it replaced. Null stands
// for a value that does not exist, both in the entries and as the current value.
TEST(JournalTest, AValueIsGivenBackOnlyFromWhatTheChangeLeft) {
  const std::string before = "abc", after = "abXc";
  const JournalEntry written =
      EntryOf(JournalEntry::Kind::kValue, "k", "v", &before, &after);
  const JournalEntry made =
      EntryOf(JournalEntry::Kind::kValue, "k", "v", nullptr, &after);
  const JournalEntry deleted =
      EntryOf(JournalEntry::Kind::kValue, "k", "v", &before, nullptr);
  std::string back;
  // "abXc" is what the change left, so "abc" is given back. Finding "abc" already there means that
  // nothing is to be done, and a value that is neither of the two was changed by someone else.
  EXPECT_EQ(ReversalOf(written, &after, &back), Reversal::kGiveBack);
  EXPECT_EQ(back, before);
  EXPECT_EQ(ReversalOf(written, &before, &back), Reversal::kUnchanged);
  // As long as the value that the change left, and different only in the byte that the change put
  // in, so comparing the length or the surroundings would not tell them apart.
  const std::string other = "abYc";
  EXPECT_EQ(ReversalOf(written, &other, &back), Reversal::kChanged);
  EXPECT_EQ(ReversalOf(written, nullptr, &back), Reversal::kChanged);
  // For a value that the change created, the state before it is absence: still present, it is to
  // be taken back, and already gone, it counts as unchanged.
  EXPECT_EQ(ReversalOf(made, &after, &back), Reversal::kGiveBack);
  EXPECT_EQ(ReversalOf(made, nullptr, &back), Reversal::kUnchanged);
  EXPECT_EQ(ReversalOf(deleted, nullptr, &back), Reversal::kGiveBack);
  EXPECT_EQ(back, before);
  EXPECT_EQ(ReversalOf(deleted, &before, &back), Reversal::kUnchanged);
}

// One insertion whose removal must give the text back exactly, among the
// user's own copies of the line.
struct RemovalCase {
  const char* name;
  // A std::string, because the UTF-16LE case holds zero bytes, at which a plain C string would
  // end.
  std::string text;
  const char* line;
  const char* sectionBegin;
  const char* sectionEnd;
  const char* anchor;
  bool insertAfter;
  unsigned flags;
};

// For ASCII text only: each character becomes one code unit with a zero high byte, behind the
// mark. "L=" gives FF FE 4C 00 3D 00.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

class ExactRemovalTest : public ::testing::TestWithParam<RemovalCase> {};

// Plans the insertion on the text and applies it, then plans the removal on the result from the
// same request and options. Only the text and the request tell the inserted copy from the user's,
// and applying the removal must yield the starting bytes.
TEST_P(ExactRemovalTest, GivesBackTheTextBeforeTheInsertion) {
  const RemovalCase& c = GetParam();
  const InsertRequest request{"x.ini",        c.line,       "",
                              c.sectionBegin, c.sectionEnd, c.anchor,
                              c.insertAfter,  ";",          ""};
  EditOptions options;
  ASSERT_TRUE(EditOptionsFromFlags(c.flags, &options));
  options.unmarkedCodePage = 1252;
  const CodePage utf8 = CodePage::FromNumber(kUtf8CodePage);
  Env& env = *Env::Default();
  Edit insertion;
  EditReport report;
  SysError error = 0;
  ASSERT_EQ(PlanLineInsertion(env, c.text, request, utf8, options, &insertion,
                              &report, &error),
            ADDLINE_OK);
  const std::string inserted = ApplyEdit(c.text, insertion);
  Edit removal;
  ASSERT_EQ(PlanRemovalOfInsertion(env, inserted, request, utf8, options,
                                   &removal, &report, &error),
            ADDLINE_OK)
      << Escaped(inserted);
  EXPECT_EQ(ApplyEdit(inserted, removal), c.text) << Escaped(inserted);
}

// In UserCopyInFrontOfTheSectionEnd the section becomes L=1, a=1, L=1, and only taking out the
// last copy gives back L=1, a=1. In NoFinalLineBreak the line goes in behind "a=1" together with a
// break in front of it, so the removal must take that break as well. In LineHoldsTheAnchor the
// inserted "k=0" itself contains the anchor "k=", so the removal cannot simply look for the last
// anchor line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactRemovalTest,
    ::testing::Values(
        RemovalCase{"UserCopyBehindTheSectionStart",
                    "[s]\r\na=1\r\nL=1\r\n[t]\r\n", "L=1", "[s]", "[", "",
                    false, 0},
        RemovalCase{"UserCopyInFrontOfTheSectionEnd",
                    "[s]\r\nL=1\r\na=1\r\n[t]\r\n", "L=1", "[s]", "[", "", true,
                    0},
        RemovalCase{"UserCopyBehindTheAnchor", "[s]\r\nk=1\r\nL=1\r\n", "L=1",
                    "[s]", "", "k=", false, 0},
        RemovalCase{"UserCopiesAroundTheAnchor", "[s]\r\nL=1\r\nk=1\r\nL=1\r\n",
                    "L=1", "[s]", "", "k=", true, 0},
        RemovalCase{"LineHoldsTheAnchor", "[s]\r\nk=1\r\nk=0\r\n", "k=0", "[s]",
                    "", "k=", false, 0},
        RemovalCase{"LineHoldsTheSectionEnd", "[s]\r\nx\r\n[t]\r\n", "a=[b]",
                    "[s]", "[", "", true, 0},
        RemovalCase{"NoFinalLineBreak", "L=1\r\na=1", "L=1", "", "", "", true,
                    0},
        RemovalCase{"EmptyFile", "", "L=1", "", "", "", true, 0},
        RemovalCase{"AdjacentCopies", "[s]\r\nL=1\r\nL=1\r\n", "L=1", "[s]", "",
                    "", false, 0},
        RemovalCase{"LastSectionWithoutEnd", "[a]\r\n[b]\r\nL=1\r\nx=1\r\n",
                    "L=1", "[b]", "[", "", true, ADDLINE_END_OPTIONAL},
        RemovalCase{"LfLines", "[s]\nL=1\nx=1\n", "L=1", "[s]", "", "x=", false,
                    ADDLINE_EOL_AUTO},
        RemovalCase{"Utf8WithMark", "\xef\xbb\xbf[s]\r\nL=\xc3\xa9\r\n",
                    "L=\xc3\xa9", "[s]", "", "", false, 0},
        RemovalCase{"Utf16LeWithMark", Utf16Le("[s]\r\nL=1\r\nx=1\r\n"), "L=1",
                    "[s]", "", "x=", true, 0}),
    [](const ::testing::TestParamInfo<RemovalCase>& param) {
      return std::string(param.param.name);
    });

TEST(ExactRemovalTest, ALineThatIsNoLongerAtItsPlaceIsNotFound) {
  // After the insertion behind the last anchor line, the user added another
  // anchor line: the copy that the insertion made is no longer the one that
  // it would make, and nothing is taken out.
  const InsertRequest request{"x.ini", "L=1", "", "", "", "k=", true, ";", ""};
  const std::string text = "k=1\r\nL=1\r\nk=2\r\n";
  Edit removal;
  EditReport report;
  SysError error = 0;
  EXPECT_EQ(PlanRemovalOfInsertion(*Env::Default(), text, request,
                                   CodePage::FromNumber(kUtf8CodePage),
                                   EditOptions(), &removal, &report, &error),
            kLineNotFound);
  // The result code comes with a matching system error, so a caller that looks at the error alone
  // also learns why.
  EXPECT_EQ(error, ERROR_NOT_FOUND);
}

// Several strings imitate the encoding itself, such as "12:34", "5:ab" and "9:x", which look like
// a length with its text. They come back whole only if the decoder goes by the lengths and never
// searches the contents.
TEST(ActionDataTest, EveryKindComesBackWithAnyCharacter) {
  InsertData insert;
  insert.productCode = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
  insert.transaction = "12:34";
  insert.token = "12:34.1";
  insert.row = "5:ab";
  insert.file = "C:\\\xc5\x81ukasz\\\xe5\xbc\xa0\xe4\xb8\x89\\a.ini";
  // Holds a character outside the BMP, which takes four bytes in UTF-8 and two code units in the
  // encoded text.
  insert.line = "key=\xf0\x9f\x98\x80 9:x";
  insert.sectionBegin = "[General]";
  insert.commentMarker = ";";
  insert.insertAfter = true;
  insert.flags = 0x3F;
  insert.journal = false;
  std::u16string text;
  ASSERT_TRUE(Encode(insert, &text));
  ExecuteData execute;
  ASSERT_TRUE(Decode(text, &execute));
  EXPECT_FALSE(execute.remove);
  EXPECT_EQ(execute.insert.file, insert.file);
  EXPECT_EQ(execute.insert.line, insert.line);
  EXPECT_EQ(execute.insert.row, insert.row);
  EXPECT_EQ(execute.insert.transaction, insert.transaction);
  // Never set above: an empty string still takes up a field of length 0, so the fields behind it
  // keep their places.
  EXPECT_EQ(execute.insert.sectionEnd, "");
  EXPECT_TRUE(execute.insert.insertAfter);
  EXPECT_EQ(execute.insert.flags, 0x3Fu);
  EXPECT_FALSE(execute.insert.journal);

  RemoveData remove;
  remove.productCode = insert.productCode;
  remove.row = "r";
  remove.index = 7;
  remove.recordSize = 123;
  // The largest 64-bit value, which a signed or narrower number on the way would not bring back.
  remove.recordHash = 0xFFFFFFFFFFFFFFFFull;
  ASSERT_TRUE(Encode(remove, &text));
  // Decodes into the object that held the insertion, so `remove` has to be set anew and not just
  // left as it was.
  ASSERT_TRUE(Decode(text, &execute));
  EXPECT_TRUE(execute.remove);
  EXPECT_EQ(execute.removal.index, 7u);
  EXPECT_EQ(execute.removal.recordHash, 0xFFFFFFFFFFFFFFFFull);

  ASSERT_TRUE(Encode(RollbackData{insert.productCode, "t", "5:ab"}, &text));
  RollbackData rollback;
  ASSERT_TRUE(Decode(text, &rollback));
  EXPECT_EQ(rollback.row, "5:ab");
  // One kind is not another.
  EXPECT_FALSE(Decode(text, &execute));
  CommitData commit;
  EXPECT_FALSE(Decode(text, &commit));
}

TEST(ActionDataTest, AnythingElseIsRefused) {
  std::u16string good;
  ASSERT_TRUE(Encode(RollbackData{"{P}", "t", "r"}, &good));
  RollbackData data;
  ASSERT_TRUE(Decode(good, &data));
  // Each field is its length, a colon and its text: 9 characters "rollback1", 3 characters "{P}",
  // then "t" and "r" with 1 each. The digit in front of "3:" thus belongs to the first field, not
  // to the next length.
  ASSERT_EQ(good, u"9:rollback13:{P}1:t1:r");
  // In order: nothing at all, the last character cut off, a field too many, a length that runs
  // past the end, a length that is no number, a length padded with zeros, the fields behind the
  // kind absent, the kind of a commit, and a length of 2 with one character left.
  for (const std::u16string& bad : std::vector<std::u16string>{
           u"", good.substr(0, good.size() - 1), good + u"1:x", good + u"5:x",
           u"x:" + good, u"0000000009:rollback13:{P}1:t1:r", u"9:rollback1",
           u"7:commit13:{P}1:t1:r", u"9:rollback13:{P}1:t2:r"}) {
    EXPECT_FALSE(Decode(bad, &data)) << std::string(bad.begin(), bad.end());
  }
  InsertData insert;
  insert.row = "r";
  std::u16string text;
  ASSERT_TRUE(Encode(insert, &text));
  ExecuteData execute;
  ASSERT_TRUE(Decode(text, &execute));
  // insertAfter is 0 or 1, flags a 32-bit number.
  for (const auto& [from, to] :
       std::vector<std::pair<std::u16string, std::u16string>>{
           {u"1:01:0", u"1:21:0"},
           {u"1:01:0",
            u"1:0"
            u"10:4294967296"}}) {
    std::u16string changed = text;
    // "1:01:0" is two fields, each holding "0". The replacements make the first one 2, or the
    // second one 4294967296, which is one more than 32 bits can hold. The check for npos matters,
    // since an unchanged text would decode.
    const size_t at = changed.rfind(from);
    ASSERT_NE(at, std::u16string::npos);
    changed.replace(at, from.size(), to);
    EXPECT_FALSE(Decode(changed, &execute));
  }
  // A string that is not UTF-8 has no CustomActionData.
  insert.line = "\xff";
  // The byte FF occurs nowhere in UTF-8, so the line cannot be turned into UTF-16 and the encoding
  // must fail instead of replacing it.
  EXPECT_FALSE(Encode(insert, &text));
}

TEST(JournalTest, TheDifferenceIsTheSmallestChange) {
  uint64_t offset = 0;
  std::string_view removed, inserted;
  // The added "b" line could be placed at offset 3 or at offset 6. The common beginning is taken
  // as long as possible, here all 6 bytes of the old text, so the offset is 6.
  DifferenceOf("a\r\nb\r\n", "a\r\nb\r\nb\r\n", &offset, &removed, &inserted);
  EXPECT_EQ(offset, 6u);
  EXPECT_EQ(removed, "");
  EXPECT_EQ(inserted, "b\r\n");
  // "a" is common at the start and "c" at the end, which leaves one byte replaced at offset 1.
  DifferenceOf("abc", "axc", &offset, &removed, &inserted);
  EXPECT_EQ(offset, 1u);
  EXPECT_EQ(removed, "b");
  EXPECT_EQ(inserted, "x");
  DifferenceOf("", "", &offset, &removed, &inserted);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(inserted, "");
  std::vector<JournalEntry> entries;
  // The four characters alone are a valid journal without entries. A byte behind them that makes
  // no whole entry is refused, and so is any other beginning.
  EXPECT_TRUE(DecodeJournal("ALJ1", &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(DecodeJournal("ALJ1\x01", &entries));
  EXPECT_FALSE(DecodeJournal("ALJ2", &entries));
}

}  // namespace
}  // namespace addline::msi
