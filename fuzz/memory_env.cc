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
  MemoryClaim(MemoryEnv* env, std::string path)
      : env_(env), path_(std::move(path)) {}
  ~MemoryClaim() override { env_->claimed.erase(path_); }

  SysError OpenForReading(std::unique_ptr<File>* file) override {
    if (env_->files.count(path_) == 0) return ENOENT;
    *file = std::make_unique<MemoryFile>(env_, path_);
    return 0;
  }

 private:
  MemoryEnv* env_;
  std::string path_;
};

class MemoryKey final : public RegistryKey {
 public:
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
    if (it->second.data.size() > *size) return EOVERFLOW;
    *size = static_cast<uint32_t>(it->second.data.size());
    if (*size > 0) std::memcpy(buffer, it->second.data.data(), *size);
    return 0;
  }
  SysError SetBinaryValue(const std::string& name, const char* data,
                          uint32_t size) override {
    (*values_)[name] = {kRegBinary, std::string(data, size)};
    return 0;
  }
  SysError CheckWritableOnlyByOwner(const std::string&, std::string*) override {
    return 0;
  }
  void Flush() override {}

 private:
  std::map<std::string, MemoryEnv::Value>* values_;
};

}  // namespace

SysError MemoryEnv::ClaimFile(const std::string& path,
                              std::unique_ptr<FileClaim>* claim) {
  if (foreign.count(path) > 0) return EINVAL;
  if (files.count(path) == 0) return ENOENT;
  if (!claimed.insert(path).second) return EBUSY;
  *claim = std::make_unique<MemoryClaim>(this, path);
  return 0;
}

SysError MemoryEnv::CreateReplacement(const std::string& path,
                                      const std::string&,
                                      std::unique_ptr<File>* file) {
  if (foreign.count(path) > 0) return EEXIST;
  files[path].clear();
  *file = std::make_unique<MemoryFile>(this, path);
  return 0;
}

SysError MemoryEnv::Delete(const std::string& path) {
  if (foreign.count(path) > 0) return EISDIR;
  return files.erase(path) > 0 ? 0 : ENOENT;
}

SysError MemoryEnv::ReplaceFile(const std::string& from,
                                const std::string& to) {
  const auto it = files.find(from);
  if (it == files.end()) return ENOENT;
  if (foreign.count(to) > 0) return EISDIR;
  std::string content = std::move(it->second);
  files.erase(it);
  files[to] = std::move(content);
  return 0;
}

SysError MemoryEnv::LinkFile(const std::string& existing,
                             const std::string& link) {
  // Files in memory have no identity apart from their names: the second
  // name gets a copy.
  const auto it = files.find(existing);
  if (it == files.end()) return ENOENT;
  if (files.count(link) > 0 || foreign.count(link) > 0) return EEXIST;
  files[link] = it->second;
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
