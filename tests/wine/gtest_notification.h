// GoogleTest's Notification on a Win32 event, for a cross compiler whose
// win32 thread model has no std::mutex or std::condition_variable. Included
// ahead of every source of GoogleTest and of the test programs, with
// GTEST_HAS_NOTIFICATION_ telling GoogleTest not to define its own.
#ifndef ADDLINE_TESTS_WINE_GTEST_NOTIFICATION_H_
#define ADDLINE_TESTS_WINE_GTEST_NOTIFICATION_H_

#ifdef __cplusplus
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif  // __cplusplus
#endif  // ADDLINE_TESTS_WINE_GTEST_NOTIFICATION_H_
