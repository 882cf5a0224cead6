// The owner of one Win32 handle, as UniqueFd owns a descriptor on POSIX.
// Windows code only: the Win32 backend and the tool's Win32 platform file
// include it, and no other layer sees <windows.h>.
#ifndef ADDLINE_PLATFORM_WIN32_WIN32_HANDLE_H_
#define ADDLINE_PLATFORM_WIN32_WIN32_HANDLE_H_

#include <windows.h>

namespace addline {

// Owns one handle and closes it on every path. Empty is
// INVALID_HANDLE_VALUE, which file functions return on failure; a null
// handle (what mutex and token functions return on failure) is empty too.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE)
      : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes the handle now and tells whether that worked: for a handle that
  // was written through, a failed close can be a failed write.
  [[nodiscard]] bool Close() {
    const bool empty = !valid();
    const HANDLE handle = release();
    return empty || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace addline

#endif  // ADDLINE_PLATFORM_WIN32_WIN32_HANDLE_H_
