// The registry stand-in of the POSIX backend, which keeps the keys below
// HKEY_LOCAL_MACHINE as directories under ADDLINE_REGISTRY_ROOT. Private to
// src/platform/posix.
#ifndef ADDLINE_PLATFORM_POSIX_STAND_IN_REGISTRY_H_
#define ADDLINE_PLATFORM_POSIX_STAND_IN_REGISTRY_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/posix/posix_io.h"

namespace addline {

// Sets *dir to the stand-in's directory of the key `path` below
// HKEY_LOCAL_MACHINE, each component found without regard to case, and
// *rootLength to the length of the registry root in front of it. With
// `keepMissing` a component that is not there, and every one after it, is
// put in as given and the walk does not fail. With `fd`, the key's
// directory is opened into it: each component from the descriptor of the one
// before, never through a link, so that the directory opened is the one the
// walk found.
[[nodiscard]] SysError WalkKeyPath(const std::string& path, bool keepMissing,
                                   std::string* dir, size_t* rootLength,
                                   UniqueFd* fd = nullptr);

// Opens the stand-in's key `path` below HKEY_LOCAL_MACHINE, which must exist
// and be readable, writable and searchable by the caller.
[[nodiscard]] SysError OpenStandInKey(const std::string& path,
                                      std::unique_ptr<RegistryKey>* key);

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_STAND_IN_REGISTRY_H_
