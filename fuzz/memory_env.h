// A platform layer held wholly in memory, with the semantics of the POSIX
// backend that the layers above rely on: files are byte strings by path,
// a leftover that is not a plain file of ours is refused untouched, a file
// has one claim at a time, a replacement is one step, and registry keys exist
// only when made here.
#ifndef ADDLINE_FUZZ_MEMORY_ENV_H_
#define ADDLINE_FUZZ_MEMORY_ENV_H_

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/env.h"

namespace addline {

class MemoryEnv : public Env {
 public:
  struct Value {
    uint32_t type;
    std::string data;
    bool operator==(const Value&) const = default;
  };

  // The files by path.
  std::map<std::string, std::string> files;
  // Paths taken by something that is not a plain file of ours (a link, a
  // FIFO, a directory): every open of them fails, and nothing removes them.
  std::set<std::string> foreign;
  // The registry: key path -> value name -> value.
  std::map<std::string, std::map<std::string, Value>> keys;
  // Paths of the files claimed now.
  std::set<std::string> claimed;

  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override;
  SysError CreateReplacement(const std::string& path,
                             const std::string& model_path,
                             std::unique_ptr<File>* file) override;
  SysError Delete(const std::string& path) override;
  SysError ReplaceFile(const std::string& from, const std::string& to) override;
  SysError LinkFile(const std::string& existing,
                    const std::string& link) override;
  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override;
  void SetLastError(SysError) override {}
  CodePage AnsiCodePage() override { return CodePage(); }
};

}  // namespace addline

#endif  // ADDLINE_FUZZ_MEMORY_ENV_H_
