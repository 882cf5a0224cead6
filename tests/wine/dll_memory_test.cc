// Exhausted memory inside the DLL: the call fails with its result code and
// ERROR_NOT_ENOUGH_MEMORY, nothing escapes into the host, and the disk holds
// what the code says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace addline::wintest {
namespace {

// Reserves every free piece of the address space of at least 64 KiB while
// it lives, so that no large allocation can succeed; small ones still find
// room in the heap's existing blocks.
class AddressSpaceHog {
 public:
  AddressSpaceHog() {
    regions_.reserve(1 << 16);
    for (SIZE_T size = SIZE_T{1} << 30; size >= (SIZE_T{1} << 16); size /= 2) {
      while (regions_.size() < regions_.capacity()) {
        void* region = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (region == nullptr) break;
        regions_.push_back(region);
      }
    }
  }
  ~AddressSpaceHog() {
    for (void* region : regions_) VirtualFree(region, 0, MEM_RELEASE);
  }
  AddressSpaceHog(const AddressSpaceHog&) = delete;
  AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;

 private:
  std::vector<void*> regions_;
};

constexpr size_t kLarge = size_t{4} << 20;

TEST(MemoryTest, NoMemoryForTheFileGivesTwo) {
  TempDir dir;
  const std::string file = dir.File("large.ini");
  const std::string before = "a=1\r\n" + std::string(kLarge, 'x');
  WriteFile(file, before);
  int result;
  DWORD lastError;
  {
    AddressSpaceHog hog;
    result = Insert(file.c_str(), {}, &lastError);
  }
  EXPECT_EQ(result, 2);
  EXPECT_EQ(lastError, DWORD{ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_TRUE(ReadFile(file) == before) << "the file changed";
  EXPECT_FALSE(Exists(file + ".temp"));
}

// The change log is prepared before the file is replaced: no memory for it
// leaves both as they were.
TEST(MemoryTest, NoMemoryForTheChangeLogGivesSixWithTheLogAsItWas) {
  TempDir dir;
  TestKey key;
  const std::string log(kLarge, '\x5A');
  key.SetValue("log", REG_BINARY, log);
  const std::string file = dir.File("small.ini");
  WriteFile(file, "a=1\r\n");
  int result;
  DWORD lastError;
  {
    AddressSpaceHog hog;
    result =
        Insert(file.c_str(), {.logKey = key.name().c_str(), .logValue = "log"},
               &lastError);
  }
  EXPECT_EQ(result, 6);
  EXPECT_EQ(lastError, DWORD{ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(ReadFile(file), "a=1\r\n");
  const auto value = key.Value("log");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->second == log) << "the change log changed";
}

}  // namespace
}  // namespace addline::wintest
