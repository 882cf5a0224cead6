// A platform layer for tests that forwards to a real one and fails exactly
// the operations it is told to: the Nth operation of a call (counting file
// and registry operations alike), once or from then on, with a chosen error,
// or a write or read that reports success for half of its bytes. A hook run
// in front of every operation lets a test do something between two
// operations of a call, such as run another whole call.
#ifndef ADDLINE_TESTS_FAULT_ENV_H_
#define ADDLINE_TESTS_FAULT_ENV_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace addline {

class FaultEnv : public EnvWrapper {
 public:
  // Nonzero while the layer allocates for itself (its wrappers and its
  // record of operations), so that a test that fails allocations can leave
  // those alone and fail only the code under test.
  static inline thread_local int allocating = 0;

  enum class Fault { kNone, kError, kShortWrite, kShortRead };

  explicit FaultEnv(Env* base) : EnvWrapper(base) {}

  // Arms one fault at the nth operation from now (1 = the next one). With
  // `persistent`, every later operation fails too.
  void Arm(int nth, Fault fault, SysError error = 0, bool persistent = false) {
    count_ = 0;
    nth_ = nth;
    fault_ = fault;
    error_ = error;
    persistent_ = persistent;
    fired_ = false;
    firstEffective_ = 0;
    operations_.clear();
    ++allocating;
    operations_.reserve(256);
    --allocating;
  }
  void Disarm() { Arm(0, Fault::kNone); }

  // Operations seen since the last Arm, by name.
  const std::vector<std::string>& operations() const { return operations_; }
  bool fired() const { return fired_; }
  // The number (1-based, since the last Arm) of the first operation that the
  // fault changed: one that returned the error, or a read or write that
  // passed on fewer bytes than it was given; 0 while there is none. A short
  // fault armed on an operation that moves no bytes changes nothing.
  int firstEffective() const { return firstEffective_; }
  // Called by the wrappers when the fault of the current operation took
  // effect.
  void NoteEffective() {
    if (firstEffective_ == 0) firstEffective_ = count_;
  }

  // Runs `hook` in front of every later operation, with the operation's
  // number since the last Arm (1-based) and its name; an empty hook ends
  // that.
  void SetBeforeOperation(
      std::function<void(int nth, const std::string& name)> hook) {
    beforeOperation_ = std::move(hook);
  }

  // Counts an operation; returns the fault to apply to it.
  Fault Next(const char* name, SysError* error);

  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override;
  SysError LocateFile(const std::string& path, LastLink lastLink,
                      std::unique_ptr<FileLocation>* location,
                      std::string* unsafeStep) override;
  SysError ClaimFileAt(const FileLocation& location,
                       std::unique_ptr<FileClaim>* claim) override;
  SysError CreateMissingFile(FileLocation& location,
                             const NewFileAttributes& attributes,
                             bool* created) override;
  void RemoveCreatedFile(const FileLocation& location) override;
  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override;
  SysError RunProgram(const std::vector<std::string>& argv,
                      int passedDescriptor, int* exitStatus) override;

 private:
  int count_ = 0;
  int nth_ = 0;
  Fault fault_ = Fault::kNone;
  SysError error_ = 0;
  bool persistent_ = false;
  bool fired_ = false;
  int firstEffective_ = 0;
  std::vector<std::string> operations_;
  std::function<void(int, const std::string&)> beforeOperation_;
};

// Where among a call's operations (1-based, as FaultEnv counts them) the
// file's claim is taken, the file replaced, the change-log value locked and
// its new content put in place (committed); 0 for one that the call did not
// reach.
struct CallMilestones {
  int claim = 0;
  int replace = 0;
  int lockValue = 0;
  int commitValue = 0;
  bool complete() const {
    return claim > 0 && replace > 0 && lockValue > 0 && commitValue > 0;
  }
};
CallMilestones MilestonesOf(const std::vector<std::string>& operations);

}  // namespace addline

#endif  // ADDLINE_TESTS_FAULT_ENV_H_
