#include "fault_env.h"

#include <cerrno>

namespace addline {
namespace {

// Marks the layer's own allocations for the life of the object.
struct OwnAllocation {
  OwnAllocation() { ++FaultEnv::allocating; }
  ~OwnAllocation() { --FaultEnv::allocating; }
  OwnAllocation(const OwnAllocation&) = delete;
  OwnAllocation& operator=(const OwnAllocation&) = delete;
};

SysError ErrorOr(FaultEnv::Fault fault, SysError error) {
  return fault == FaultEnv::Fault::kError ? (error != 0 ? error : EIO) : 0;
}

class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> base, FaultEnv* env)
      : base_(std::move(base)), env_(env) {}

  SysError Size(uint64_t* size) override {
    SysError error;
    if (env_->Next("size", &error) == FaultEnv::Fault::kError) return error;
    return base_->Size(size);
  }
  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    SysError error;
    const FaultEnv::Fault fault = env_->Next("read", &error);
    if (fault == FaultEnv::Fault::kError) return error;
    const SysError result = base_->ReadFromStart(buffer, n, got);
    if (fault == FaultEnv::Fault::kShortRead && *got > 0) {
      *got /= 2;
      env_->NoteEffective();
    }
    return result;
  }
  SysError Write(const char* data, size_t n) override {
    SysError error;
    const FaultEnv::Fault fault = env_->Next("write", &error);
    if (fault == FaultEnv::Fault::kError) return error;
    if (fault == FaultEnv::Fault::kShortWrite && n > 0) {
      env_->NoteEffective();
      return base_->Write(data, n / 2);
    }
    return base_->Write(data, n);
  }
  SysError Sync() override {
    SysError error;
    if (env_->Next("sync", &error) == FaultEnv::Fault::kError) return error;
    return base_->Sync();
  }
  SysError Close() override {
    SysError error;
    // A failed close still releases the file, as close(2) does.
    const SysError result = base_->Close();
    if (env_->Next("close", &error) == FaultEnv::Fault::kError) return error;
    return result;
  }

 private:
  std::unique_ptr<File> base_;
  FaultEnv* env_;
};

class FaultClaim final : public FileClaim {
 public:
  FaultClaim(std::unique_ptr<FileClaim> base, FaultEnv* env)
      : base_(std::move(base)), env_(env) {}

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    SysError error;
    if (env_->Next("open", &error) == FaultEnv::Fault::kError) return error;
    std::unique_ptr<File> base;
    if (const SysError result = base_->OpenForReading(&base)) return result;
    const OwnAllocation own;
    *file = std::make_unique<FaultFile>(std::move(base), env_);
    return 0;
  }
  SysError CreateBeside(const std::string& name,
                        std::unique_ptr<File>* file) override {
    SysError error;
    if (env_->Next("create", &error) == FaultEnv::Fault::kError) return error;
    std::unique_ptr<File> base;
    if (const SysError result = base_->CreateBeside(name, &base)) {
      return result;
    }
    const OwnAllocation own;
    *file = std::make_unique<FaultFile>(std::move(base), env_);
    return 0;
  }
  SysError LinkBeside(const std::string& name) override {
    SysError error;
    if (env_->Next("link", &error) == FaultEnv::Fault::kError) return error;
    return base_->LinkBeside(name);
  }
  SysError Replace(const std::string& name) override {
    SysError error;
    if (env_->Next("replace", &error) == FaultEnv::Fault::kError) return error;
    return base_->Replace(name);
  }
  SysError MoveBeside(const std::string& name,
                      const std::string& target) override {
    SysError error;
    if (env_->Next("replace", &error) == FaultEnv::Fault::kError) return error;
    return base_->MoveBeside(name, target);
  }
  SysError Discard(const std::string& name) override {
    SysError error;
    if (env_->Next("delete", &error) == FaultEnv::Fault::kError) return error;
    return base_->Discard(name);
  }
  SysError OpenMadeForReading(const std::string& name,
                              std::unique_ptr<File>* file) override {
    SysError error;
    if (env_->Next("open", &error) == FaultEnv::Fault::kError) return error;
    std::unique_ptr<File> base;
    if (const SysError result = base_->OpenMadeForReading(name, &base)) {
      return result;
    }
    const OwnAllocation own;
    *file = std::make_unique<FaultFile>(std::move(base), env_);
    return 0;
  }
  SysError PathForProgram(const std::string& name,
                          const std::string& pathByName, std::string* path,
                          int* passedDescriptor) override {
    SysError error;
    if (env_->Next("open", &error) == FaultEnv::Fault::kError) return error;
    return base_->PathForProgram(name, pathByName, path, passedDescriptor);
  }
  SysError ListBeside(const std::string& prefix,
                      std::vector<std::string>* names) override {
    SysError error;
    if (env_->Next("list", &error) == FaultEnv::Fault::kError) return error;
    return base_->ListBeside(prefix, names);
  }
  SysError CheckReplaceable() override {
    SysError error;
    if (env_->Next("check-replaceable", &error) == FaultEnv::Fault::kError) {
      return error;
    }
    return base_->CheckReplaceable();
  }
  SysError Rewrite(const std::string& name) override {
    SysError error;
    if (env_->Next("rewrite", &error) == FaultEnv::Fault::kError) return error;
    return base_->Rewrite(name);
  }

 private:
  std::unique_ptr<FileClaim> base_;
  FaultEnv* env_;
};

class FaultKey final : public RegistryKey {
 public:
  FaultKey(std::unique_ptr<RegistryKey> base, FaultEnv* env)
      : base_(std::move(base)), env_(env) {}

  SysError LockValue(const std::string& name) override {
    SysError error;
    if (env_->Next("lock-value", &error) == FaultEnv::Fault::kError) {
      return error;
    }
    return base_->LockValue(name);
  }
  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    SysError error;
    if (env_->Next("query", &error) == FaultEnv::Fault::kError) return error;
    return base_->QueryValue(name, type, size);
  }
  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    SysError error;
    if (env_->Next("read-value", &error) == FaultEnv::Fault::kError) {
      return error;
    }
    return base_->ReadValue(name, buffer, size);
  }
  SysError PrepareBinaryValue(const std::string& name, const char* data,
                              uint32_t size) override {
    SysError error;
    if (env_->Next("prepare-value", &error) == FaultEnv::Fault::kError) {
      return error;
    }
    return base_->PrepareBinaryValue(name, data, size);
  }
  SysError CommitValue(const std::string& name) override {
    SysError error;
    if (env_->Next("commit-value", &error) == FaultEnv::Fault::kError) {
      return error;
    }
    return base_->CommitValue(name);
  }
  SysError CheckWritableOnlyByOwner(const std::string& name,
                                    std::string* why) override {
    return base_->CheckWritableOnlyByOwner(name, why);
  }
  void Flush() override { base_->Flush(); }

 private:
  std::unique_ptr<RegistryKey> base_;
  FaultEnv* env_;
};

}  // namespace

FaultEnv::Fault FaultEnv::Next(const char* name, SysError* error) {
  {
    const OwnAllocation own;
    operations_.emplace_back(name);
  }
  ++count_;
  if (beforeOperation_) beforeOperation_(count_, operations_.back());
  const bool hit =
      nth_ > 0 && (count_ == nth_ || (persistent_ && count_ > nth_));
  if (!hit) {
    *error = 0;
    return Fault::kNone;
  }
  fired_ = true;
  *error = ErrorOr(fault_, error_);
  if (fault_ == Fault::kError) NoteEffective();
  return fault_;
}

SysError FaultEnv::ClaimFile(const std::string& path,
                             std::unique_ptr<FileClaim>* claim) {
  SysError error;
  if (Next("claim", &error) == Fault::kError) return error;
  std::unique_ptr<FileClaim> base;
  if (const SysError result = target()->ClaimFile(path, &base)) return result;
  const OwnAllocation own;
  *claim = std::make_unique<FaultClaim>(std::move(base), this);
  return 0;
}

SysError FaultEnv::LocateFile(const std::string& path, LastLink lastLink,
                              std::unique_ptr<FileLocation>* location,
                              std::string* unsafeStep) {
  SysError error;
  if (Next("locate", &error) == Fault::kError) return error;
  return target()->LocateFile(path, lastLink, location, unsafeStep);
}

SysError FaultEnv::ClaimFileAt(const FileLocation& location,
                               std::unique_ptr<FileClaim>* claim) {
  SysError error;
  if (Next("claim", &error) == Fault::kError) return error;
  std::unique_ptr<FileClaim> base;
  if (const SysError result = target()->ClaimFileAt(location, &base)) {
    return result;
  }
  const OwnAllocation own;
  *claim = std::make_unique<FaultClaim>(std::move(base), this);
  return 0;
}

SysError FaultEnv::CreateMissingFile(FileLocation& location,
                                     const NewFileAttributes& attributes,
                                     bool* created) {
  SysError error;
  if (Next("create-file", &error) == Fault::kError) return error;
  return target()->CreateMissingFile(location, attributes, created);
}

void FaultEnv::RemoveCreatedFile(const FileLocation& location) {
  SysError error;
  if (Next("remove-file", &error) == Fault::kError) return;
  target()->RemoveCreatedFile(location);
}

SysError FaultEnv::OpenMachineKey(const std::string& path,
                                  std::unique_ptr<RegistryKey>* key) {
  SysError error;
  if (Next("open-key", &error) == Fault::kError) return error;
  std::unique_ptr<RegistryKey> base;
  if (const SysError result = target()->OpenMachineKey(path, &base))
    return result;
  const OwnAllocation own;
  *key = std::make_unique<FaultKey>(std::move(base), this);
  return 0;
}

SysError FaultEnv::RunProgram(const std::vector<std::string>& argv,
                              int passedDescriptor, int* exitStatus) {
  SysError error;
  if (Next("run-program", &error) == Fault::kError) return error;
  return target()->RunProgram(argv, passedDescriptor, exitStatus);
}

CallMilestones MilestonesOf(const std::vector<std::string>& operations) {
  CallMilestones at;
  for (size_t i = 0; i < operations.size(); ++i) {
    const int nth = static_cast<int>(i) + 1;
    int* milestone = operations[i] == "claim"          ? &at.claim
                     : operations[i] == "replace"      ? &at.replace
                     : operations[i] == "lock-value"   ? &at.lockValue
                     : operations[i] == "commit-value" ? &at.commitValue
                                                       : nullptr;
    if (milestone != nullptr && *milestone == 0) *milestone = nth;
  }
  return at;
}

}  // namespace addline
