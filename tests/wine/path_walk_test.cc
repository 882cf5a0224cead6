// The path walk of an administrator's call: which reparse points it follows
// and which it refuses, on paths described object by object (Wine makes no
// junctions, mount points or symbolic links of its own, and keeps no owners
// of its files), who may change an object by its security descriptor, and
// the targets that the system's reparse data name.
#include "platform/win32/path_walk.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "row_name.h"

namespace addline::win32 {
namespace {

// Bit 0x20000000 of a tag marks a name surrogate, a reparse point that stands for another name:
// 0xA000000C and 0xA0000003 have it, 0x9000001A does not.
constexpr DWORD kSymlinkTag = 0xA000000C;
constexpr DWORD kMountPointTag = 0xA0000003;
constexpr DWORD kCloudFileTag = 0x9000001A;  // not a name surrogate

// One argument sets both flags, so the walk cases know a directory only as wholly closed or wholly
// open to others. Descriptors that open one flag without the other are left to kSecurityCases.
PathObject Directory(bool othersChangeEntries = false) {
  PathObject object;
  object.attributes = FILE_ATTRIBUTE_DIRECTORY;
  object.changeableByOthers = othersChangeEntries;
  object.entriesChangeableByOthers = othersChangeEntries;
  return object;
}

// A nonzero tag also sets the reparse attribute, as on a real object. No target is set, so
// File(kCloudFileTag) is a reparse point that leads nowhere else.
PathObject File(DWORD reparseTag = 0) {
  PathObject object;
  object.attributes = FILE_ATTRIBUTE_ARCHIVE |
                      (reparseTag != 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  object.reparseTag = reparseTag;
  object.changeableByOthers = false;
  object.entriesChangeableByOthers = false;
  return object;
}

// A reparse point that redirects to `target`; `othersMayChange` where
// someone but the administrators owns it or may write it.
PathObject Link(const wchar_t* target, bool othersMayChange = false,
                bool relative = false, DWORD tag = kSymlinkTag) {
  // The directory attribute is set even where a case uses the link as the file itself, as
  // UsersLinkAsTheFile does. An empty `target` stands for reparse data that could not be read, and
  // tag 0 for a reparse point without a known kind.
  PathObject object;
  object.attributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  object.reparseTag = tag;
  object.target = target;
  object.targetRelative = relative;
  object.changeableByOthers = othersMayChange;
  object.entriesChangeableByOthers = othersMayChange;
  return object;
}

// A file system made of the objects it is given; remembers which it held.
class TableInspector final : public PathInspector {
 public:
  // Paths are matched character by character, so a case must spell each object as the walk will
  // ask for it. Once a junction to `\\?\D:\AppData` is followed, the file is looked up as
  // `\\?\D:\AppData\app.ini`, prefix included. A path listed twice keeps its last object.
  explicit TableInspector(
      const std::vector<std::pair<const wchar_t*, PathObject>>& objects) {
    for (const auto& [path, object] : objects) objects_[path] = object;
  }
  SysError Inspect(const std::wstring& path, bool hold,
                   PathObject* object) override {
    const auto found = objects_.find(path);
    if (found == objects_.end()) return ERROR_FILE_NOT_FOUND;
    *object = found->second;
    // What the table knows of an ordinary object is hidden behind the worst answer until Judge is
    // called. A walk that skipped Judge would take C:\ProgramData for a directory open to others,
    // and the administrators' junction in it would no longer give 0. A redirecting object shows
    // its real flags at once.
    if (!object->Redirects()) {
      // Asked only through Judge, as the system's inspector does.
      object->changeableByOthers = true;
      object->entriesChangeableByOthers = true;
    }
    // Reached only for an object that exists, so every held path has an entry in `objects_`.
    // Nothing is ever taken out again: the set tells what was held during the walk, not in which
    // order or how often.
    if (hold) held_.insert(path);
    return 0;
  }
  SysError Judge(const std::wstring& given, PathObject* object) override {
    // A directory's path as the walk writes it, with its separator.
    std::wstring path = given;
    // The path is tried as given first, because a root is held with its separator: `C:\` stays
    // whole, while `C:\App\` is not found and becomes `C:\App`. Cutting the separator without that
    // look would make every root unknown.
    if (held_.count(path) == 0 && path.size() > 1 && path.back() == L'\\') {
      path.pop_back();
    }
    // An object can be judged only after Inspect was asked to hold it; otherwise the walk gets an
    // error instead of flags. This makes a wrong order of calls show up as a failed case.
    if (held_.count(path) == 0) return ERROR_INVALID_HANDLE;
    // `at` cannot throw here, since held paths were all found in the table first.
    const PathObject& known = objects_.at(path);
    object->changeableByOthers = known.changeableByOthers;
    object->entriesChangeableByOthers = known.entriesChangeableByOthers;
    return 0;
  }
  const std::set<std::wstring>& held() const { return held_; }

 private:
  std::map<std::wstring, PathObject> objects_;
  std::set<std::wstring> held_;
};

// `lastRedirected` tells whether the object at the very end of `path` is itself a link, not
// whether a link was met on the way. It is compared only where `result` is 0 or kStoppedOnLink.
struct WalkCase {
  const char* name;
  std::vector<std::pair<const wchar_t*, PathObject>> objects;
  const wchar_t* path;
  SysError result;
  bool lastRedirected = false;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// A link is followed only if neither it nor the directory it lies in is open to others. In
// AdministratorsJunctionThatOthersMayRemove the junction's own flags are false and C:\Shared alone
// stops the walk. The rule starts afresh at each target:
// AdministratorsJunctionLeadingThroughAUsersOne passes the first junction and stops on the second.
// An open directory without a link is no obstacle, as PlainPathInAUsersDirectory shows.
// HoldsEveryStepOfBothPaths takes row 2 by its index, so new rows belong after it.
const WalkCase kWalkCases[] = {
    {"PlainPathInAUsersDirectory",
     {{L"C:\\", Directory()},
      {L"C:\\App", Directory(true)},
      {L"C:\\App\\app.ini", File()}},
     L"C:\\App\\app.ini",
     0},
    {"UsersJunctionInHerDirectory",
     {{L"C:\\", Directory()},
      {L"C:\\Users", Directory()},
      {L"C:\\Users\\bob", Directory(true)},
      {L"C:\\Users\\bob\\cfg",
       Link(L"\\\\?\\C:\\Windows", true, false, kMountPointTag)},
      {L"C:\\Windows", Directory()},
      {L"C:\\Windows\\app.ini", File()}},
     L"C:\\Users\\bob\\cfg\\app.ini",
     kStoppedOnLink},
    {"AdministratorsJunctionToAnotherVolume",
     {{L"C:\\", Directory()},
      {L"C:\\ProgramData", Directory()},
      {L"C:\\ProgramData\\App",
       Link(L"\\\\?\\D:\\AppData", false, false, kMountPointTag)},
      {L"\\\\?\\D:\\", Directory()},
      {L"\\\\?\\D:\\AppData", Directory(true)},
      {L"\\\\?\\D:\\AppData\\app.ini", File()}},
     L"C:\\ProgramData\\App\\app.ini",
     0},
    {"AdministratorsJunctionThatOthersMayRemove",
     {{L"C:\\", Directory()},
      {L"C:\\Shared", Directory(true)},
      {L"C:\\Shared\\App",
       Link(L"\\\\?\\C:\\Data", false, false, kMountPointTag)},
      {L"C:\\Data", Directory()},
      {L"C:\\Data\\app.ini", File()}},
     L"C:\\Shared\\App\\app.ini",
     kStoppedOnLink},
    {"AdministratorsJunctionLeadingThroughAUsersOne",
     {{L"C:\\", Directory()},
      {L"C:\\App",
       Link(L"\\\\?\\D:\\Shared\\data", false, false, kMountPointTag)},
      {L"\\\\?\\D:\\", Directory()},
      {L"\\\\?\\D:\\Shared", Directory(true)},
      {L"\\\\?\\D:\\Shared\\data",
       Link(L"\\\\?\\C:\\Windows", true, false, kMountPointTag)},
      {L"C:\\Windows", Directory()},
      {L"C:\\Windows\\app.ini", File()}},
     L"C:\\App\\app.ini",
     kStoppedOnLink},
    {"RelativeLinkUpAndOver",
     {{L"C:\\", Directory()},
      {L"C:\\App", Directory()},
      {L"C:\\App\\current", Link(L"..\\App2\\.\\v2", false, true)},
      {L"C:\\App2", Directory()},
      {L"C:\\App2\\v2", Directory()},
      {L"C:\\App2\\v2\\app.ini", File()}},
     L"C:\\App\\current\\app.ini",
     0},
    {"LinksInACircle",
     {{L"C:\\", Directory()},
      {L"C:\\a", Link(L"C:\\b")},
      {L"C:\\b", Link(L"C:\\a")}},
     L"C:\\a\\app.ini",
     ERROR_CANT_RESOLVE_FILENAME},
    {"UsersLinkAsTheFile",
     {{L"C:\\", Directory()},
      {L"C:\\App", Directory()},
      {L"C:\\App\\app.ini", Link(L"\\\\?\\C:\\Windows\\win.ini", true)},
      {L"C:\\Windows", Directory()},
      {L"C:\\Windows\\win.ini", File()}},
     L"C:\\App\\app.ini",
     kStoppedOnLink,
     true},
    {"AdministratorsLinkAsTheFile",
     {{L"C:\\", Directory()},
      {L"C:\\App", Directory()},
      {L"C:\\App\\app.ini", Link(L"C:\\Real\\app.ini")},
      {L"C:\\Real", Directory()},
      {L"C:\\Real\\app.ini", File()}},
     L"C:\\App\\app.ini",
     0,
     true},
    {"LinkWhoseTargetCannotBeRead",
     {{L"C:\\", Directory()}, {L"C:\\App", Link(L"")}},
     L"C:\\App\\app.ini",
     kStoppedOnLink},
    // A reparse point that the system did not name: what Wine shows of a
    // Unix symbolic link to a directory.
    {"ReparsePointOfNoTag",
     {{L"C:\\", Directory()},
      {L"C:\\App", Link(L"\\\\?\\C:\\Data", true, false, 0)},
      {L"C:\\Data", Directory()},
      {L"C:\\Data\\app.ini", File()}},
     L"C:\\App\\app.ini",
     kStoppedOnLink},
    {"CloudFileIsNoLink",
     {{L"C:\\", Directory()},
      {L"C:\\App", Directory(true)},
      {L"C:\\App\\app.ini", File(kCloudFileTag)}},
     L"C:\\App\\app.ini",
     0},
    {"MountedVolume",
     {{L"C:\\", Directory()},
      {L"C:\\Mnt",
       Link(L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\", false,
            false, kMountPointTag)},
      {L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\", Directory()},
      {L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\app.ini",
       File()}},
     L"C:\\Mnt\\app.ini",
     0},
    {"Share",
     {{L"\\\\server\\share\\", Directory(true)},
      {L"\\\\server\\share\\app.ini", File()}},
     L"\\\\server\\share\\app.ini",
     0},
    {"RootThatIsNoDriveShareOrVolume",
     {},
     L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\app.ini",
     ERROR_BAD_PATHNAME},
    {"MissingDirectory",
     {{L"C:\\", Directory()}},
     L"C:\\App\\app.ini",
     ERROR_FILE_NOT_FOUND},
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, FollowsOnlyWhatAdministratorsAloneCouldHaveMade) {
  const WalkCase& c = GetParam();
  TableInspector inspector(c.objects);
  bool lastRedirected = false;
  EXPECT_EQ(WalkPath(c.path, inspector, &lastRedirected), c.result);
  // After other errors, such as the circle of links or the missing directory, the flag is not
  // checked and callers should not count on it.
  if (c.result == 0 || c.result == kStoppedOnLink) {
    EXPECT_EQ(lastRedirected, c.lastRedirected);
  }
  // Every directory and link on the way stays held; the path's own last
  // object, which the edit replaces, never is.
  EXPECT_EQ(inspector.held().count(c.path), 0u);
}

// The prefix makes this suite Paths/WalkTest, so the plain TEST named WalkTest below is a suite of
// its own and does not clash with it.
INSTANTIATE_TEST_SUITE_P(Paths, WalkTest, ::testing::ValuesIn(kWalkCases),
                         test::RowName<WalkCase>);

// A walk that follows a junction holds every directory of both paths, the
// junction itself included.
TEST(WalkTest, HoldsEveryStepOfBothPaths) {
  // Row 2 is AdministratorsJunctionToAnotherVolume, whose junction leads from C: to D:.
  TableInspector inspector(kWalkCases[2].objects);
  ASSERT_EQ(WalkPath(kWalkCases[2].path, inspector), 0);
  // The sets must be equal, so a hold too many fails as well as one too few. Five of the row's six
  // objects are expected; the missing one is app.ini on D:, the file at the end.
  EXPECT_EQ(inspector.held(),
            (std::set<std::wstring>{L"C:\\", L"C:\\ProgramData",
                                    L"C:\\ProgramData\\App", L"\\\\?\\D:\\",
                                    L"\\\\?\\D:\\AppData"}));
}

// --- Who may change an object, by its security descriptor ---------------

struct SecurityCase {
  const char* name;
  const wchar_t* sddl;
  bool changeable;
  bool entriesChangeable;
};

void PrintTo(const SecurityCase& c, std::ostream* os) { *os << c.name; }

// A macro rather than a constant, so that the SID joins the neighbouring literals into one SDDL
// string. SDDL has no two-letter alias for this account.
#define TRUSTED_INSTALLER \
  L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

// Ownership alone decides OwnedByTheUsersGroup: its DACL grants others nothing, but an owner may
// rewrite the DACL. Bit 0x4 counts against the object only, giving true and false; bit 0x40
// against its entries only, giving false and true. WD is the right to change permissions in the
// third field of an entry, but Everyone in the last. Entries marked IO are only inherited by
// children and do not apply to the object. S-1-3-4 means whoever owns the object, here the
// administrators.
const SecurityCase kSecurityCases[] = {
    {"AdministratorsAlone", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)",
     false, false},
    {"OwnedByTheUsersGroup", L"O:BUD:(A;;FA;;;SY)(A;;FA;;;BA)", true, true},
    // A volume's root: anyone signed in may add a directory there.
    {"OthersMayAddADirectory",
     L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x100004;;;AU)", true, false},
    {"OthersMayRemoveEntries", L"O:BAD:(A;;FA;;;BA)(A;;0x100040;;;BU)", false,
     true},
    {"OthersMayChangeThePermissions", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", true,
     true},
    {"GenericAllForEveryone", L"O:BAD:(A;;GA;;;WD)", true, true},
    {"OnlyHandedDownToOthers",
     L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICIIO;FA;;;BU)", false, false},
    {"DeniedToOthers", L"O:SYD:(D;;FA;;;WD)(A;;FA;;;SY)", false, false},
    {"TrustedInstallersOwn",
     L"O"
     L":" TRUSTED_INSTALLER L"D:(A;;FA;;"
     L";" TRUSTED_INSTALLER L")(A;;0x1200a9;;;BU)",
     false, false},
    {"OwnerRightsForAnAdministratorsObject",
     L"O:BAD:(A;;FA;;;S-1-3-4)(A;;FA;;;SY)", false, false},
};

class SecurityTest : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(SecurityTest, WhoMayChangeIt) {
  const SecurityCase& c = GetParam();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
      << GetLastError();
  PathObject object;
  JudgeSecurity(descriptor, &object);
  // The conversion allocates the descriptor with LocalAlloc, and the test owns it. Only the two
  // flags are read from here on, so it can go before the checks, which then cannot leak it.
  LocalFree(descriptor);
  EXPECT_EQ(object.changeableByOthers, c.changeable);
  EXPECT_EQ(object.entriesChangeableByOthers, c.entriesChangeable);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SecurityTest,
                         ::testing::ValuesIn(kSecurityCases),
                         test::RowName<SecurityCase>);

// No DACL at all lets anyone do anything.
TEST(SecurityTest, NullDaclIsAnyones) {
  // A SID holds DWORDs, which a plain char array need not be aligned for.
  alignas(DWORD) char administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr,
                                 administrators, &size));
  // This form of descriptor keeps pointers to its parts instead of copies, so `administrators`
  // must live until JudgeSecurity returns. It lies on the stack and is not given to LocalFree.
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // With the administrators as owner, ownership cannot be what makes the flags true; only the
  // missing DACL can.
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
  // TRUE with a null pointer means a DACL that is present but null, which grants everyone full
  // access. An empty DACL would be the opposite and grant nobody anything.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  PathObject object;
  JudgeSecurity(&descriptor, &object);
  EXPECT_TRUE(object.changeableByOthers);
  EXPECT_TRUE(object.entriesChangeableByOthers);
}

TEST(SecurityTest, VolumeWithoutSecurityIsAnyones) {
  // Both flags start as false so that the true values can only come from JudgeSecurity.
  PathObject object;
  object.changeableByOthers = false;
  object.entriesChangeableByOthers = false;
  JudgeSecurity(nullptr, &object);
  EXPECT_TRUE(object.changeableByOthers);
  EXPECT_TRUE(object.entriesChangeableByOthers);
}

// --- Where the system's reparse data lead ---------------------------------

// Reparse data as FSCTL_GET_REPARSE_POINT gives it: the tag, the sizes,
// the offsets and lengths of the names, a symbolic link's flags, the names.
std::string ReparseData(DWORD tag, const std::wstring& substitute,
                        ULONG flags = 0, WORD lengthExtra = 0) {
  const std::wstring print = L"shown";
  std::string names;
  // Sizes are in bytes, two for each wchar_t on Windows, and the names carry no terminating zero:
  // only the lengths in the header bound them.
  names.append(reinterpret_cast<const char*>(substitute.data()),
               substitute.size() * 2);
  names.append(reinterpret_cast<const char*>(print.data()), print.size() * 2);
  std::string data(20, '\0');
  auto put16 = [&](size_t at, WORD value) {
    std::memcpy(&data[at], &value, 2);
  };
  std::memcpy(&data[0], &tag, 4);
  put16(8, 0);
  // `lengthExtra` makes the header claim more than is there. NameBeyondTheData has a name of 8
  // characters, 16 bytes, and claims 216, while both names together take only 26.
  put16(10, static_cast<WORD>(substitute.size() * 2 + lengthExtra));
  put16(12, static_cast<WORD>(substitute.size() * 2));
  put16(14, static_cast<WORD>(print.size() * 2));
  // A symbolic link has four bytes of flags before its names and a junction has none, so the names
  // start at 20 or at 16. Name offsets count from that start, not from the start of the data.
  if (tag == kSymlinkTag) {
    data.resize(20);
    std::memcpy(&data[16], &flags, 4);
  } else {
    data.resize(16);
  }
  data += names;
  // The length leaves out the first 8 bytes, which hold the tag, the length itself and a reserved
  // field. It must be set after the names are appended.
  const WORD length = static_cast<WORD>(data.size() - 8);
  std::memcpy(&data[4], &length, 2);
  return data;
}

// An empty `target` is the answer for data that name no usable target. `data` is a std::string for
// its size, since the bytes contain zeros.
struct TargetCase {
  const char* name;
  std::string data;
  const wchar_t* target;
  bool relative;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

const TargetCase kTargetCases[] = {
    {"AbsoluteLink", ReparseData(kSymlinkTag, L"\\??\\C:\\Target"),
     L"\\\\?\\C:\\Target", false},
    {"RelativeLink", ReparseData(kSymlinkTag, L"..\\x", 1), L"..\\x", true},
    {"JunctionToADirectory", ReparseData(kMountPointTag, L"\\??\\D:\\data"),
     L"\\\\?\\D:\\data", false},
    {"MountedVolume", ReparseData(kMountPointTag, L"\\??\\Volume{1234}\\"),
     L"\\\\?\\Volume{1234}\\", false},
    {"DeviceNameOutsideTheWin32Namespace",
     ReparseData(kSymlinkTag, L"\\Device\\HarddiskVolume1\\x"), L"", false},
    {"NameBeyondTheData", ReparseData(kSymlinkTag, L"\\??\\C:\\x", 0, 200), L"",
     false},
    {"OtherTag", ReparseData(kCloudFileTag, L"\\??\\C:\\x"), L"", false},
};

class TargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTest, TargetAsAWin32Path) {
  const TargetCase& c = GetParam();
  PathObject object;
  ReadReparseTarget(c.data.data(), c.data.size(), &object);
  EXPECT_EQ(object.target, c.target);
  EXPECT_EQ(object.targetRelative, c.relative);
  // Cut short anywhere, the data name no target.
  for (size_t keep = 0; keep < 20; ++keep) {
    // A new object for each length, so that no target from an earlier pass can hide or cause a
    // failure.
    PathObject cut;
    ReadReparseTarget(c.data.data(), keep, &cut);
    EXPECT_EQ(cut.target, L"") << keep;
  }
}

INSTANTIATE_TEST_SUITE_P(Data, TargetTest, ::testing::ValuesIn(kTargetCases),
                         test::RowName<TargetCase>);

}  // namespace
}  // namespace addline::win32
