// The path walk of an elevated caller on Windows: before an administrator's
// call opens a file, every step of its path is looked at, one component
// after the other, and a reparse point that redirects the walk (a symbolic
// link, a junction, a mount point) is followed only where no one but the
// administrators could have put it there or changed where it leads. A
// non-administrator who can write a directory on the path (her profile, a
// shared data directory, a volume's root) could otherwise send the
// administrator's edit into any file of the system by planting a junction
// on the way, even one that a process of the same user without elevation
// planted.
//
// Every directory and every reparse point that the walk passes is held
// open without sharing its deletion until the walk's holder goes, so that
// none of them can be renamed, removed or replaced in between: a later open
// of the same path by name reaches what the walk looked at. The walked
// path's last object (the file to edit, or what a last reparse point leads
// to) is looked at but not held, since the edit must be able to replace it.
#ifndef ADDLINE_PLATFORM_WIN32_PATH_WALK_H_
#define ADDLINE_PLATFORM_WIN32_PATH_WALK_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace addline::win32 {

// ERROR_STOPPED_ON_SYMLINK ("The create operation stopped after reaching a
// symbolic link"), which not every SDK defines: the walk's refusal.
inline constexpr SysError kStoppedOnLink = 681;

// What the walk needs to know of one object on a path.
struct PathObject {
  DWORD attributes = 0;  // FILE_ATTRIBUTE_*
  // The reparse tag where attributes hold FILE_ATTRIBUTE_REPARSE_POINT; 0
  // when the system did not tell it.
  DWORD reparseTag = 0;
  // Someone other than SYSTEM, the Administrators group and TrustedInstaller
  // may change the object itself: he owns it, or its DACL lets him write it,
  // delete it or change its DACL or owner (a reparse point so changed leads
  // elsewhere). Told for a reparse point that redirects, and by
  // PathInspector::Judge.
  bool changeableByOthers = true;
  // For a directory: such a one may remove or replace its entries (its
  // owner, or FILE_DELETE_CHILD, WRITE_DAC or WRITE_OWNER for him).
  bool entriesChangeableByOthers = true;
  // Where a reparse point that redirects leads, as a Win32 path: whole
  // ("C:\\x", "\\\\?\\Volume{...}\\", "\\\\server\\share\\x"), or, where
  // `targetRelative`, relative to the directory that holds it. Empty when
  // it could not be read.
  std::wstring target;
  bool targetRelative = false;

  bool IsDirectory() const {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // A reparse point that redirects the walk: one whose tag says it
  // stands for another name, or one whose tag is unknown.
  bool Redirects() const;
};

// Looks at the objects of a path for the walk. The system's inspector opens
// each one itself (never following it) and holds the ones it is told to
// hold; tests stand in for objects that a system cannot make.
class PathInspector {
 public:
  virtual ~PathInspector() = default;
  // Fills *object for what the whole path `path` names itself, a reparse
  // point not followed (who may change it only for one that redirects);
  // holds it open, without sharing its deletion, while the inspector lives
  // when `hold`. The system's error when nothing is there or it cannot be
  // opened.
  [[nodiscard]] virtual SysError Inspect(const std::wstring& path, bool hold,
                                         PathObject* object) = 0;
  // Tells who may change the object at `path`, one that this inspector
  // holds, in *object.
  [[nodiscard]] virtual SysError Judge(const std::wstring& path,
                                       PathObject* object) = 0;
};

// The inspector of the system's own file system.
class SystemPathInspector final : public PathInspector {
 public:
  SystemPathInspector() = default;
  SystemPathInspector(const SystemPathInspector&) = delete;
  SystemPathInspector& operator=(const SystemPathInspector&) = delete;
  ~SystemPathInspector() override;
  [[nodiscard]] SysError Inspect(const std::wstring& path, bool hold,
                                 PathObject* object) override;
  [[nodiscard]] SysError Judge(const std::wstring& path,
                               PathObject* object) override;

 private:
  std::vector<HANDLE> held_;  // closed by the destructor
};

// Walks the whole path `path` (a drive letter's, a share's or a volume's,
// with or without \\?\) from its root, one component after the other,
// following each reparse point that redirects through its target (at most
// 63 of them) and looking at every object on the way with `inspector`. A
// redirecting reparse point is followed only when no one but the
// administrators may change it or remove it from its directory; otherwise
// the walk stops with kStoppedOnLink, and so it does for one
// whose target cannot be read. ERROR_CANT_RESOLVE_FILENAME for more than 63
// of them, ERROR_BAD_PATHNAME for a path whose root is not one of those
// forms; the inspector's error where an object cannot be looked at. 0 when
// the path may be opened. *lastRedirected tells whether the path's own last
// component was a reparse point that the walk followed.
[[nodiscard]] SysError WalkPath(std::wstring_view path,
                                PathInspector& inspector,
                                bool* lastRedirected = nullptr);

// Who may change the object of the security descriptor `descriptor`,
// owner and DACL (see PathObject); a null descriptor is a volume without
// security, which anyone may change.
void JudgeSecurity(PSECURITY_DESCRIPTOR descriptor, PathObject* object);

// Sets object->target and object->targetRelative from the reparse data
// `data` of `size` bytes (what FSCTL_GET_REPARSE_POINT gives) of a symbolic
// link or a mount point; leaves the target empty for any other tag, for a
// target that is no path of the Win32 namespace, and for data that does not
// hold what it says.
void ReadReparseTarget(const char* data, size_t size, PathObject* object);

// Whether the calling thread acts as an administrator: its token (the
// thread's own while it impersonates, else the process's) has the
// Administrators group enabled or is SYSTEM's. A token that UAC filtered
// has the group for deny only, and is no administrator's.
bool CallerIsElevated();

}  // namespace addline::win32

#endif  // ADDLINE_PLATFORM_WIN32_PATH_WALK_H_
