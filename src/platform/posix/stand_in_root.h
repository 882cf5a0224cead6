// Where the POSIX registry stand-in keeps its keys, for the messages of
// programs built on it.
#ifndef ADDLINE_PLATFORM_POSIX_STAND_IN_ROOT_H_
#define ADDLINE_PLATFORM_POSIX_STAND_IN_ROOT_H_

#include <string>

namespace addline {

// The directory that stands in for HKEY_LOCAL_MACHINE: the directory
// ADDLINE_REGISTRY_ROOT names (/var/lib/addline/registry when it is unset
// or empty) followed by /HKEY_LOCAL_MACHINE. Each key below it is a
// directory, found without regard to case.
std::string StandInMachineRoot();

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_STAND_IN_ROOT_H_
