/*
 * Serves files and registry values out of the maps of a MemoryEnv. ClaimFile and OpenMachineKey
 * hand out objects that hold bare pointers into the environment, so it has to outlive them. A
 * claim notes the names it made in made_, and its moves, discards and rewrites accept only those
 * as their source. A replacement runs through CreateBeside, Write and Replace, which moves the new
 * file over the claimed path. A registry value goes in by a prepare and a commit under the same
 * name.
 */
#include "memory_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace addline {
namespace {

// An open file: reads see the stored bytes, writes go straight into them, as
// they would be visible on disk.
class MemoryFile final : public File {
 public:
  // Keeps the path, not the content. Size, ReadFromStart and Write look it up again, so they fail
  // with EIO once the file has moved away, and see the new bytes after a replacement at the same
  // path.
  MemoryFile(MemoryEnv* env, std::string path)
      : env_(env), path_(std::move(path)) {}

  SysError Size(uint64_t* size) override {
    const auto it = env_->files.find(path_);
    if (it == env_->files.end()) return EIO;
    *size = it->second.size();
    return 0;
  }
  SysError ReadFromStart(char* buffer, size_t n, size_t* got) override {
    const auto it = env_->files.find(path_);
    if (it == env_->files.end()) return EIO;
    *got = std::min(n, it->second.size());
    if (*got > 0) std::memcpy(buffer, it->second.data(), *got);
    return 0;
  }
  SysError Write(const char* data, size_t n) override {
    const auto it = env_->files.find(path_);
    if (it == env_->files.end()) return EIO;
    it->second.append(data, n);
    return 0;
  }
  SysError Sync() override { return 0; }
  SysError Close() override { return 0; }

 private:
  MemoryEnv* env_;
  std::string path_;
};

class MemoryClaim final : public FileClaim {
 public:
  // The directory keeps its slash: "a/b.txt" gives "a/". Without a slash, npos + 1 wraps to 0 and
  // dir_ is empty. path_ must stay declared before dir_, which is computed from it.
  MemoryClaim(MemoryEnv* env, std::string path)
      : env_(env),
        path_(std::move(path)),
        dir_(path_.substr(0, path_.rfind('/') + 1)) {}
  // Until this runs, ClaimFile gives EBUSY for the path. Files still listed in made_ stay in the
  // environment.
  ~MemoryClaim() override { env_->claimed.erase(path_); }

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    if (env_->files.count(path_) == 0) return ENOENT;
    *file = std::make_unique<MemoryFile>(env_, path_);
    return 0;
  }
  SysError CreateBeside(const std::string& name,
                        std::unique_ptr<File>* file) override {
    const std::string path = dir_ + name;
    if (env_->Taken(path)) return EEXIST;
    env_->files[path].clear();
    made_.insert(path);
    *file = std::make_unique<MemoryFile>(env_, path);
    return 0;
  }
  SysError PathForProgram(const std::string&, const std::string& pathByName,
                          std::string* path, int* passedDescriptor) override {
    *path = pathByName;
    *passedDescriptor = -1;
    return 0;
  }
  SysError LinkBeside(const std::string& name) override {
    // Files in memory have no identity apart from their names: the second
    // name gets a copy.
    const std::string path = dir_ + name;
    const auto it = env_->files.find(path_);
    if (it == env_->files.end()) return ESTALE;
    if (env_->Taken(path)) return EEXIST;
    env_->files[path] = it->second;
    made_.insert(path);
    return 0;
  }
  SysError Replace(const std::string& name) override {
    if (env_->files.count(path_) == 0) return ESTALE;
    return Move(dir_ + name, path_);
  }
  SysError MoveBeside(const std::string& name,
                      const std::string& target) override {
    return Move(dir_ + name, dir_ + target);
  }
  SysError Discard(const std::string& name) override {
    const std::string path = dir_ + name;
    // The name leaves made_ even when the file is already gone, so a second Discard gives EINVAL,
    // not ENOENT.
    if (made_.erase(path) == 0) return EINVAL;
    return env_->files.erase(path) > 0 ? 0 : ENOENT;
  }
  SysError OpenMadeForReading(const std::string& name,
                              std::unique_ptr<File>* file) override {
    const std::string path = dir_ + name;
    if (made_.count(path) == 0) return EINVAL;
    if (env_->files.count(path) == 0) return ESTALE;
    *file = std::make_unique<MemoryFile>(env_, path);
    return 0;
  }
  SysError CheckReplaceable() override { return 0; }
  // Copies the content over the claimed file; unlike Replace, it leaves the source file in place
  // and in made_, so it can still be discarded.
  SysError Rewrite(const std::string& name) override {
    const auto it = env_->files.find(dir_ + name);
    if (made_.count(dir_ + name) == 0 || it == env_->files.end()) return EINVAL;
    if (env_->files.count(path_) == 0) return ESTALE;
    env_->files[path_] = it->second;
    return 0;
  }
  SysError ListBeside(const std::string& prefix,
                      std::vector<std::string>* names) override {
    names->clear();
    const std::string start = dir_ + prefix;
    for (const auto& [path, content] : env_->files) {
      // With dir_ "d/" and prefix "a", "d/a.temp" is listed as "a.temp", while "d/a/x" is skipped
      // for the slash behind the directory. The claimed file itself is listed too if it matches.
      if (path.compare(0, start.size(), start) == 0 &&
          path.find('/', dir_.size()) == std::string::npos) {
        names->push_back(path.substr(dir_.size()));
      }
    }
    return 0;
  }

 private:
  // Overwrites a plain file at the target, but not a foreign entry. All checks come before the
  // first change, so a failure leaves both names as they were.
  SysError Move(const std::string& from, const std::string& to) {
    if (made_.count(from) == 0) return EINVAL;
    const auto it = env_->files.find(from);
    if (it == env_->files.end()) return ENOENT;
    if (env_->foreign.count(to) > 0) return EISDIR;
    // The content is taken out first because erase invalidates the iterator.
    std::string content = std::move(it->second);
    env_->files.erase(it);
    env_->files[to] = std::move(content);
    // The target is not added to made_: once moved, the file can no longer be discarded through
    // this claim.
    made_.erase(from);
    return 0;
  }

  MemoryEnv* env_;
  std::string path_;
  std::string dir_;
  std::set<std::string> made_;
};

class MemoryKey final : public RegistryKey {
 public:
  // Points at the map inside MemoryEnv::keys, so a commit is visible there at once. Adding other
  // keys does not move it; erasing this key would leave the pointer dangling.
  explicit MemoryKey(std::map<std::string, MemoryEnv::Value>* values)
      : values_(values) {}

  SysError LockValue(const std::string&) override { return 0; }
  SysError QueryValue(const std::string& name, uint32_t* type,
                      uint32_t* size) override {
    const auto it = values_->find(name);
    if (it == values_->end()) return ENOENT;
    *type = it->second.type;
    *size = static_cast<uint32_t>(it->second.data.size());
    return 0;
  }
  SysError ReadValue(const std::string& name, char* buffer,
                     uint32_t* size) override {
    const auto it = values_->find(name);
    if (it == values_->end()) return ENOENT;
    // On entry size is the buffer's capacity; when the value does not fit, neither size nor the
    // buffer is changed.
    if (it->second.data.size() > *size) return EOVERFLOW;
    *size = static_cast<uint32_t>(it->second.data.size());
    if (*size > 0) std::memcpy(buffer, it->second.data.data(), *size);
    return 0;
  }
  // Holds one pending value, unseen by readers until CommitValue; a second prepare replaces the
  // first.
  SysError PrepareBinaryValue(const std::string& name, const char* data,
                              uint32_t size) override {
    prepared_ = true;
    preparedName_ = name;
    preparedData_.assign(data, size);
    return 0;
  }
  SysError CommitValue(const std::string& name) override {
    // A wrong name keeps the pending value. A successful commit uses it up, so committing again
    // needs a new prepare.
    if (!prepared_ || name != preparedName_) return EINVAL;
    (*values_)[name] = {kRegBinary, preparedData_};
    prepared_ = false;
    return 0;
  }
  SysError CheckWritableOnlyByOwner(const std::string&, std::string*) override {
    return 0;
  }
  void Flush() override {}

 private:
  std::map<std::string, MemoryEnv::Value>* values_;
  bool prepared_ = false;
  std::string preparedName_;
  std::string preparedData_;
};

}  // namespace

SysError MemoryEnv::ClaimFile(const std::string& path,
                              std::unique_ptr<FileClaim>* claim) {
  if (foreign.count(path) > 0) return EINVAL;
  if (files.count(path) == 0) return ENOENT;
  // The insertion is both the test and the claim: it reports false when the path is already held.
  if (!claimed.insert(path).second) return EBUSY;
  *claim = std::make_unique<MemoryClaim>(this, path);
  return 0;
}

SysError MemoryEnv::OpenMachineKey(const std::string& path,
                                   std::unique_ptr<RegistryKey>* key) {
  const auto it = keys.find(path);
  if (it == keys.end()) return ENOENT;
  *key = std::make_unique<MemoryKey>(&it->second);
  return 0;
}

}  // namespace addline
