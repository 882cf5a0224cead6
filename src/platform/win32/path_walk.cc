#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/win32/path_walk.h"

#include "platform/win32/sharing_wait.h"

// After windows.h, which they build on.
#include <aclapi.h>
#include <winioctl.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>

namespace addline::win32 {
namespace {

constexpr DWORD kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
constexpr DWORD kSymlinkTag = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr ULONG kSymlinkRelative = 0x1;       // SYMLINK_FLAG_RELATIVE
constexpr int kMostRedirections = 63;         // as the system follows

// The rights that change an object itself: a reparse point so changed
// leads elsewhere, a file so changed holds other bytes.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA |
                                      FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                      DELETE | WRITE_DAC | WRITE_OWNER;
// The rights that remove a directory's entries, or give oneself that right.
constexpr ACCESS_MASK kEntryRights =
    FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

// S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464, the
// service that owns the system's own files.
bool IsTrustedInstaller(PSID sid) {
  static SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  static const DWORD kSubAuthorities[] = {80,         956008885,  3418522649,
                                          1831038044, 1853292631, 2271478464};
  if (*GetSidSubAuthorityCount(sid) != std::size(kSubAuthorities) ||
      std::memcmp(GetSidIdentifierAuthority(sid), &nt, sizeof nt) != 0) {
    return false;
  }
  for (DWORD i = 0; i < std::size(kSubAuthorities); ++i) {
    if (*GetSidSubAuthority(sid, i) != kSubAuthorities[i]) return false;
  }
  return true;
}

// SYSTEM, the Administrators group or TrustedInstaller: those who may
// change any file anyway.
bool IsAdministrators(PSID sid) {
  return IsValidSid(sid) && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                             IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                             IsTrustedInstaller(sid));
}

// The position of the first character behind the root of the whole path
// `path` (its trailing separator included), 0 when it has no root of the
// forms that the walk knows.
size_t RootLength(std::wstring_view path) {
  auto separatorAfter = [&](size_t from) {
    const size_t at = path.find(L'\\', from);
    return at == std::wstring_view::npos ? 0 : at + 1;
  };
  auto driveAt = [&](size_t at) {
    return path.size() >= at + 3 && path[at + 1] == L':' &&
           path[at + 2] == L'\\' &&
           ((path[at] >= L'A' && path[at] <= L'Z') ||
            (path[at] >= L'a' && path[at] <= L'z'));
  };
  // A share: the server's name and the share's, each followed by a
  // separator.
  auto shareAt = [&](size_t at) -> size_t {
    const size_t server = separatorAfter(at);
    if (server <= at + 1) return 0;
    const size_t share = separatorAfter(server);
    return share <= server + 1 ? 0 : share;
  };
  if (path.substr(0, 4) == L"\\\\?\\" || path.substr(0, 4) == L"\\\\.\\") {
    if (driveAt(4)) return 7;
    if (path.substr(4, 4) == L"UNC\\") return shareAt(8);
    if (path.substr(4, 7) == L"Volume{") return separatorAfter(4);
    return 0;
  }
  if (driveAt(0)) return 3;
  if (path.substr(0, 2) == L"\\\\") return shareAt(2);
  return 0;
}

// The components behind the root of `path`, last first, as the walk takes
// them from the back; empty components are dropped.
void PushComponents(std::wstring_view rest, std::vector<std::wstring>* out) {
  size_t end = rest.size();
  while (end > 0) {
    const size_t separator = rest.rfind(L'\\', end - 1);
    const size_t start =
        separator == std::wstring_view::npos ? 0 : separator + 1;
    if (end > start) out->emplace_back(rest.substr(start, end - start));
    if (separator == std::wstring_view::npos) break;
    end = separator;
  }
}

// The walk from one root on: the path so far (ending in a separator), the
// objects of its directories, and the components still to come.
struct Walk {
  std::wstring prefix;
  size_t rootLength = 0;
  std::vector<PathObject> directories;  // of prefix, the root first
};

// Starts `walk` at the root of the whole path `path`, looked at and held,
// and puts its components in front of `pending`.
SysError StartAt(std::wstring_view path, PathInspector& inspector, Walk* walk,
                 std::vector<std::wstring>* pending) {
  const size_t root = RootLength(path);
  if (root == 0) return ERROR_BAD_PATHNAME;
  walk->prefix.assign(path.substr(0, root));
  walk->rootLength = root;
  walk->directories.clear();
  PathObject object;
  if (const SysError error = inspector.Inspect(walk->prefix, true, &object)) {
    return error;
  }
  walk->directories.push_back(std::move(object));
  PushComponents(path.substr(root), pending);
  return 0;
}

// The whole path that the redirecting reparse point `object`, found at
// `walk`'s prefix, leads to; empty when it cannot be told.
std::wstring TargetOf(const PathObject& object, const Walk& walk) {
  if (object.target.empty()) return std::wstring();
  if (!object.targetRelative) return object.target;
  // A target that starts with a separator is relative to the root.
  if (object.target[0] == L'\\') {
    return walk.prefix.substr(0, walk.rootLength) + object.target.substr(1);
  }
  return walk.prefix + object.target;
}

SysError WalkFrom(std::wstring_view path, PathInspector& inspector,
                  bool* lastRedirected) {
  Walk walk;
  std::vector<std::wstring> pending;
  if (const SysError error = StartAt(path, inspector, &walk, &pending)) {
    return error;
  }
  int redirections = 0;
  bool reachedLast = false;
  while (!pending.empty()) {
    const std::wstring component = std::move(pending.back());
    pending.pop_back();
    if (component == L".") continue;
    if (component == L"..") {
      // Within a reparse point's target: the directory above, never above
      // the root.
      if (walk.prefix.size() > walk.rootLength) {
        const size_t separator =
            walk.prefix.rfind(L'\\', walk.prefix.size() - 2);
        walk.prefix.resize(separator + 1);
        walk.directories.pop_back();
      }
      continue;
    }
    const std::wstring step = walk.prefix + component;
    // The last object is the one that the edit replaces: looked at, not
    // held.
    const bool last = pending.empty();
    PathObject object;
    if (const SysError error = inspector.Inspect(step, !last, &object)) {
      return error;
    }
    // The first last component is the path's own; later ones are a last
    // reparse point's target's.
    if (last && !reachedLast) {
      reachedLast = true;
      *lastRedirected = object.Redirects();
    }
    if (object.Redirects()) {
      if (object.changeableByOthers) return kStoppedOnLink;
      // Who may change the directory that holds it is asked only now: most
      // paths have no reparse point to judge.
      PathObject& directory = walk.directories.back();
      if (const SysError error = inspector.Judge(walk.prefix, &directory)) {
        return error;
      }
      if (directory.entriesChangeableByOthers) return kStoppedOnLink;
      if (++redirections > kMostRedirections) {
        return ERROR_CANT_RESOLVE_FILENAME;
      }
      const std::wstring target = TargetOf(object, walk);
      if (target.empty()) return kStoppedOnLink;
      if (const SysError error = StartAt(target, inspector, &walk, &pending)) {
        return error;
      }
      continue;
    }
    if (last) break;
    if (!object.IsDirectory()) return ERROR_DIRECTORY;
    walk.prefix = step + L"\\";
    walk.directories.push_back(std::move(object));
  }
  return 0;
}

// The reparse data of a symbolic link or a mount point: the header common
// to both, then their own fields and the names.
struct ReparseHeader {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

}  // namespace

bool PathObject::Redirects() const {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // A tag that the system did not tell could be a link's.
  return reparseTag == 0 || (reparseTag & kNameSurrogate) != 0;
}

SysError WalkPath(std::wstring_view path, PathInspector& inspector,
                  bool* lastRedirected) {
  bool redirected = false;
  if (lastRedirected == nullptr) lastRedirected = &redirected;
  *lastRedirected = false;
  try {
    return WalkFrom(path, inspector, lastRedirected);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

void JudgeSecurity(PSECURITY_DESCRIPTOR descriptor, PathObject* object) {
  object->changeableByOthers = true;
  object->entriesChangeableByOthers = true;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  // The owner may always change the DACL; no DACL lets anyone do anything.
  if (descriptor == nullptr ||
      !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      owner == nullptr || !IsAdministrators(owner) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !present || dacl == nullptr) {
    return;
  }
  bool change = false;
  bool entries = false;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                             FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // An entry that is only handed down does not apply to the object.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const BYTE type = header->AceType;
    const bool plain = type == ACCESS_ALLOWED_ACE_TYPE ||
                       type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    const bool allows = plain || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                        type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
                        type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
    if (!allows) continue;  // denials only take rights away
    // Both plain forms have the mask and then the trustee's SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ACCESS_MASK mask = allowed->Mask;
    MapGenericMask(&mask, &mapping);
    if ((mask & (kChangeRights | kEntryRights)) == 0) continue;
    if (plain) {
      PSID trustee = &allowed->SidStart;
      // CREATOR OWNER stands for whoever creates an object below; OWNER
      // RIGHTS for the owner, who is one of the administrators here.
      if (IsAdministrators(trustee) ||
          IsWellKnownSid(trustee, WinCreatorOwnerSid) ||
          IsWellKnownSid(trustee, WinCreatorOwnerRightsSid)) {
        continue;
      }
    }
    change = change || (mask & kChangeRights) != 0;
    entries = entries || (mask & kEntryRights) != 0;
  }
  object->changeableByOthers = change;
  object->entriesChangeableByOthers = entries;
}

void ReadReparseTarget(const char* data, size_t size, PathObject* object) {
  object->target.clear();
  object->targetRelative = false;
  ReparseHeader header;
  if (size < sizeof header) return;
  std::memcpy(&header, data, sizeof header);
  size_t names = sizeof header;
  ULONG flags = 0;
  if (header.tag == kSymlinkTag) {
    if (size < names + sizeof flags) return;
    std::memcpy(&flags, data + names, sizeof flags);
    names += sizeof flags;
  } else if (header.tag != kMountPointTag) {
    return;
  }
  const size_t offset = names + header.substituteOffset;
  const size_t length = header.substituteLength;
  if (length % 2 != 0 || offset > size || length > size - offset) return;
  std::wstring name(length / 2, L'\0');
  std::memcpy(name.data(), data + offset, length);
  if (header.tag == kSymlinkTag && (flags & kSymlinkRelative) != 0) {
    object->target = std::move(name);
    object->targetRelative = !object->target.empty();
    return;
  }
  // The system's own namespace, \??\C:\..., is the Win32 one behind \\?\;
  // a target anywhere else (a device's own name) cannot be walked.
  if (name.compare(0, 4, L"\\??\\") != 0) return;
  name[1] = L'\\';
  name[2] = L'?';
  object->target = std::move(name);
}

SystemPathInspector::~SystemPathInspector() {
  for (const HANDLE handle : held_) CloseHandle(handle);
}

namespace {

// Opens the object at `path` itself, never what it leads to, to look at it,
// sharing everything but its deletion. Reading its data (listing a
// directory) is asked for too: only a handle that reads or writes data
// counts when the system weighs another program's rename or deletion of the
// object against the handles that do not share it, so only such a handle
// holds the object. Where the caller may not read the object's security or
// data, it does without (*security false). Another program that has the
// object open without sharing reading is waited for, a bounded time, where
// the object is to be `held`; otherwise the object is looked at without
// reading its data.
HANDLE OpenToLookAt(const std::wstring& path, bool hold, bool* security) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                      SECURITY_IDENTIFICATION;
  SharingWait wait;
  for (;;) {
    for (const DWORD access :
         {DWORD{FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL},
          DWORD{FILE_READ_DATA | FILE_READ_ATTRIBUTES},
          DWORD{FILE_READ_ATTRIBUTES | READ_CONTROL},
          DWORD{FILE_READ_ATTRIBUTES}}) {
      *security = (access & READ_CONTROL) != 0;
      const HANDLE opened =
          CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, flags, nullptr);
      if (opened != INVALID_HANDLE_VALUE) return opened;
      const DWORD error = GetLastError();
      const bool lookOnly = error == ERROR_SHARING_VIOLATION && !hold;
      if (error != ERROR_ACCESS_DENIED && !lookOnly) break;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION || !wait.Again()) {
      return INVALID_HANDLE_VALUE;
    }
  }
}

SysError LastErrorOr(SysError fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? static_cast<SysError>(error) : fallback;
}

// Who may change the object open as `handle`, into *object; an object whose
// security cannot be read is anyone's.
void JudgeHandle(HANDLE handle, bool security, PathObject* object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      security ? GetSecurityInfo(
                     handle, SE_FILE_OBJECT,
                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                     nullptr, nullptr, nullptr, nullptr, &descriptor)
               : ERROR_ACCESS_DENIED;
  // A volume without security (FAT) lets anyone change anything.
  JudgeSecurity(status == ERROR_SUCCESS ? descriptor : nullptr, object);
  if (descriptor != nullptr) LocalFree(descriptor);
}

}  // namespace

SysError SystemPathInspector::Inspect(const std::wstring& path, bool hold,
                                      PathObject* object) {
  *object = PathObject();
  try {
    held_.reserve(held_.size() + 1);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Every object is opened sharing everything but its deletion: nothing on
  // the walked path can be renamed or removed while the walk's holder holds
  // it, nor while the walk looks at the last one (a program that deleted
  // the file then would find its name pending deletion, and lose the file
  // it makes anew). Whatever answers at the path may learn who asks but not
  // act as the caller.
  bool security = true;
  const HANDLE opened = OpenToLookAt(path, hold, &security);
  if (opened == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_GEN_FAILURE);
  struct Closer {
    HANDLE handle;
    bool keep;
    ~Closer() {
      if (!keep) CloseHandle(handle);
    }
  } closer{opened, false};
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return LastErrorOr(ERROR_GEN_FAILURE);
  }
  object->attributes = tag.FileAttributes;
  object->reparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                           ? tag.ReparseTag
                           : 0;
  // What the directory tells of the name: some systems open what a link
  // leads to even when asked for the link itself, yet tell that the name is
  // a reparse point. The handle then says nothing of the link, whose tag,
  // target and owner stay unknown.
  const DWORD named = GetFileAttributesW(path.c_str());
  if (named != INVALID_FILE_ATTRIBUTES &&
      (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (object->attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    object->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return 0;
  }
  if (object->Redirects()) {
    JudgeHandle(opened, security, object);
    constexpr DWORD kLargest = 16 * 1024;  // MAXIMUM_REPARSE_DATA_BUFFER_SIZE
    std::unique_ptr<char[]> data(new (std::nothrow) char[kLargest]);
    if (data == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD size = 0;
    if (DeviceIoControl(opened, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(),
                        kLargest, &size, nullptr)) {
      try {
        ReadReparseTarget(data.get(), size, object);
      } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  }
  if (hold) {
    held_.push_back(opened);
    closer.keep = true;
  }
  return 0;
}

SysError SystemPathInspector::Judge(const std::wstring& path,
                                    PathObject* object) {
  // The object is held, so its name still leads to it.
  bool security = true;
  const HANDLE opened = OpenToLookAt(path, false, &security);
  if (opened == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_GEN_FAILURE);
  JudgeHandle(opened, security, object);
  CloseHandle(opened);
  return 0;
}

bool CallerIsElevated() {
  alignas(DWORD) char administrators[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) char system[SECURITY_MAX_SID_SIZE];
  DWORD administratorsSize = sizeof administrators;
  DWORD systemSize = sizeof system;
  BOOL member = FALSE;
  // A token that cannot be asked is taken to be an administrator's: the
  // walk is then the safe side.
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                          &administratorsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) ||
      !CheckTokenMembership(nullptr, administrators, &member)) {
    return true;
  }
  if (member) return true;
  return !CheckTokenMembership(nullptr, system, &member) || member;
}

}  // namespace addline::win32
