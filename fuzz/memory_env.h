// A platform layer held wholly in memory, with the semantics of the POSIX
// backend that the layers above rely on: files are byte strings by path, a
// name that is taken (by a file or by something foreign) is never opened or
// removed by a claim that did not make it, a file has one claim at a time, a
// replacement is one step, and registry keys exist only when made here.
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
  // Paths taken by something that is not a plain file (a link, a FIFO, a
  // directory): every open of them fails, and nothing removes them.
  std::set<std::string> foreign;
  // The registry: key path -> value name -> value.
  std::map<std::string, std::map<std::string, Value>> keys;
  // Paths of the files claimed now.
  std::set<std::string> claimed;

  SysError ClaimFile(const std::string& path,
                     std::unique_ptr<FileClaim>* claim) override;
  // Whether `path` is taken, by a file or by something foreign.
  bool Taken(const std::string& path) const {
    return files.count(path) > 0 || foreign.count(path) > 0;
  }
  SysError OpenMachineKey(const std::string& path,
                          std::unique_ptr<RegistryKey>* key) override;
  void SetLastError(SysError) override {}
  CodePage AnsiCodePage() override { return CodePage(); }
};

}  // namespace addline

#endif  // ADDLINE_FUZZ_MEMORY_ENV_H_
