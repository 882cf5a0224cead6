// Helpers of the POSIX backend that its file and registry parts share:
// a descriptor owned on every path, whole reads and writes that ride out
// EINTR, and flock taken with or without a wait. Private to
// src/platform/posix.
#ifndef ADDLINE_PLATFORM_POSIX_POSIX_IO_H_
#define ADDLINE_PLATFORM_POSIX_POSIX_IO_H_

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "platform/env.h"
#include "platform/posix/unique_fd.h"

namespace addline {

inline SysError LastErrno() { return errno != 0 ? errno : EIO; }

// The error for something at a file's name that is neither a regular file,
// a directory nor a link (a FIFO, a socket, a device): an error that no
// system call on a file gives, so that it means that alone.
inline constexpr SysError kNotRegularFile = EISNAM;

// Whether two statuses are of the same file (device and inode number).
inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock that keeps other claims on the file away, without waiting;
// a lock held elsewhere means the file is in use (EBUSY).
[[nodiscard]] inline SysError LockExclusive(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EBUSY : LastErrno();
  }
  return 0;
}

inline long MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Takes the lock, waiting at most `waitMs`; EBUSY when the wait runs out.
[[nodiscard]] inline SysError LockExclusiveWaiting(int fd, long waitMs) {
  const long deadline = MonotonicMs() + waitMs;
  long pauseMs = 1;
  for (;;) {
    const SysError error = LockExclusive(fd);
    if (error != EBUSY || MonotonicMs() >= deadline) return error;
    const timespec pause = {0, pauseMs * 1000000L};
    nanosleep(&pause, nullptr);
    if (pauseMs < 32) pauseMs *= 2;
  }
}

[[nodiscard]] inline SysError WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (done == 0) return EIO;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

[[nodiscard]] inline SysError ReadAll(int fd, char* buffer, size_t n,
                                      size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t done =
        pread(fd, buffer + *got, n - *got, static_cast<off_t>(*got));
    if (done < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (done == 0) break;
    *got += static_cast<size_t>(done);
  }
  return 0;
}

// Runs `step`, turning exhausted memory into ENOMEM.
template <typename Step>
[[nodiscard]] SysError WithoutThrowing(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_POSIX_IO_H_
