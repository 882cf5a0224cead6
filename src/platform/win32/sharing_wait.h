// Waiting out another program's handle to a file, a bounded time: the one
// wait of the Win32 backend, for opens that another handle's sharing
// refuses and for renames and removals of a file that is open.
#ifndef ADDLINE_PLATFORM_WIN32_SHARING_WAIT_H_
#define ADDLINE_PLATFORM_WIN32_SHARING_WAIT_H_

#include <windows.h>

#include <algorithm>

#include "platform/env.h"

namespace addline::win32 {

// How long a call waits, in all, for another program's handle that keeps
// it from opening the file (a writer that has it open) or from replacing it
// (a reader that does not share its deletion): a virus scanner or an
// indexer looks at a file for less.
inline constexpr ULONGLONG kSharingWaitMs = 2000;

// Whether `error` is what an operation gets while another handle to its
// file is open: the "sharing" error of an open, the "access denied" of a
// rename or removal of a file that is open.
inline bool IsHeldOpen(SysError error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Waits out another program's handle: Again() pauses 1, 2, 4, ... ms, at
// most 64 ms at a time, and tells whether to try once more, until `limitMs`
// have passed since the wait began.
class SharingWait {
 public:
  explicit SharingWait(ULONGLONG limitMs = kSharingWaitMs)
      : deadline_(GetTickCount64() + limitMs) {}
  bool Again() {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline_) return false;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_, deadline_ - now)));
    pause_ = std::min<DWORD>(pause_ * 2, 64);
    return true;
  }

 private:
  ULONGLONG deadline_;
  DWORD pause_ = 1;
};

}  // namespace addline::win32

#endif  // ADDLINE_PLATFORM_WIN32_SHARING_WAIT_H_
