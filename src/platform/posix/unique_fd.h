// The owner of one POSIX descriptor, as UniqueHandle owns a Win32 handle.
// POSIX code only: the POSIX backend and the tool's POSIX platform file
// include it.
#ifndef ADDLINE_PLATFORM_POSIX_UNIQUE_FD_H_
#define ADDLINE_PLATFORM_POSIX_UNIQUE_FD_H_

#include <unistd.h>

namespace addline {

// Owns one descriptor and closes it on every path.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_UNIQUE_FD_H_
