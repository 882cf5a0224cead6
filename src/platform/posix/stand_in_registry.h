// The registry stand-in of the POSIX backend, which keeps the keys below
// HKEY_LOCAL_MACHINE as directories under ADDLINE_REGISTRY_ROOT. Private to
// src/platform/posix.
#ifndef ADDLINE_PLATFORM_POSIX_STAND_IN_REGISTRY_H_
#define ADDLINE_PLATFORM_POSIX_STAND_IN_REGISTRY_H_

#include <memory>
#include <string>

#include "platform/env.h"

namespace addline {

// The stand-in's directory of the key `path` below HKEY_LOCAL_MACHINE, for
// messages: each component that exists as found (without regard to case)
// and the rest as given. Throws std::bad_alloc when memory runs out.
std::string StandInKeyLocation(const std::string& path);

// Opens the stand-in's key `path` below HKEY_LOCAL_MACHINE, which must exist
// and be readable, writable and searchable by the caller: the registry root
// reached by the walk of path_walk.h, then HKEY_LOCAL_MACHINE and each
// component of the key found without regard to case, each from the
// descriptor of the one before, never through a link, and each a step that
// MayLeadTo allows.
[[nodiscard]] SysError OpenStandInKey(const std::string& path,
                                      std::unique_ptr<RegistryKey>* key);

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_STAND_IN_REGISTRY_H_
