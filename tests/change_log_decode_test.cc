// Decoding the change log: what the encoder writes reads back, and a damaged
// value is reported at the offset where it stops making sense.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/change_log.h"
#include "store/change_log_reader.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;

TEST(DecodeChangeLogTest, ReadsBackWhatTheEncoderWrote) {
  const std::string longLine(70000, 'v');
  const ChangeLogRecord records[] = {
      {"a", "b", "", "", ""},
      {"C:\\setup\\app.ini", "port=9090", "[General]", "[", ";"},
      {"\xe4\xfc.ini", longLine, "\r\n", "\x81\x40", "//"},
      {"x", "y", "", "", ""},
  };
  std::string log;
  std::vector<size_t> offsets;
  for (const ChangeLogRecord& record : records) {
    offsets.push_back(log.size());
    ASSERT_TRUE(EncodeChangeLogRecord(record, &log));
  }
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect)) << defect.message;
  ASSERT_EQ(entries.size(), std::size(records));
  for (size_t i = 0; i < entries.size(); ++i) {
    const ChangeLogRecord& r = entries[i].record;
    EXPECT_EQ(entries[i].offset, offsets[i]) << "record " << i;
    EXPECT_EQ(
        entries[i].size,
        (i + 1 < offsets.size() ? offsets[i + 1] : log.size()) - offsets[i])
        << "record " << i;
    EXPECT_EQ(r.confFile, records[i].confFile) << "record " << i;
    EXPECT_EQ(r.line, records[i].line) << "record " << i;
    EXPECT_EQ(r.sectionBegin, records[i].sectionBegin) << "record " << i;
    EXPECT_EQ(r.sectionEnd, records[i].sectionEnd) << "record " << i;
    EXPECT_EQ(r.commentMarker, records[i].commentMarker) << "record " << i;
  }
  EXPECT_TRUE(DecodeChangeLog("", &entries, &defect));
  EXPECT_TRUE(entries.empty());
}

// The record for file a and line b with empty markers, as documented.
const std::string kWorkedRecord =
    Bytes("\x01\0\0\0a\x01\0\0\0b\0\0\0\0\0\0\0\0\0\0\0\0");

TEST(DecodeChangeLogTest, DefectsNameTheirOffset) {
  const struct {
    const char* name;
    std::string log;
    size_t complete;
    size_t offset;
    std::string message;
  } cases[] = {
      {"a count cut short", Bytes("\x01\0"), 0, 0,
       "at offset 0, record 1 (file): its 4-byte count is cut short after 2 "
       "bytes"},
      {"a count past the end", Bytes("\x05\0\0\0ab"), 0, 0,
       "at offset 0, record 1 (file): count 5 runs past the end of the value "
       "(2 bytes left)"},
      {"the second record cut in its line",
       kWorkedRecord + Bytes("\x01\0\0\0a\x09\0\0\0xyz"), 1, 27,
       "at offset 27, record 2 (line): count 9 runs past the end of the value "
       "(3 bytes left)"},
      {"the last count cut short",
       kWorkedRecord.substr(0, kWorkedRecord.size() - 1), 0, 18,
       "at offset 18, record 1 (comment marker): its 4-byte count is cut "
       "short after 3 bytes"},
      {"a count too large for any value", Bytes("\xfe\xff\xff\xffx"), 0, 0,
       "at offset 0, record 1 (file): count 4294967294 runs past the end of "
       "the value (1 byte left)"},
      {"a UTF-8 record cut short behind its mark", Bytes("\xff\xff\xff\xffx"),
       0, 4,
       "at offset 4, record 1 (file): its 4-byte count is cut short after 1 "
       "byte"},
      {"stray bytes behind a record", kWorkedRecord + "*", 1, 22,
       "at offset 22, record 2 (file): its 4-byte count is cut short after 1 "
       "byte"},
  };
  for (const auto& c : cases) {
    std::vector<ChangeLogEntry> entries;
    ChangeLogDefect defect;
    ASSERT_FALSE(DecodeChangeLog(c.log, &entries, &defect)) << c.name;
    EXPECT_EQ(entries.size(), c.complete) << c.name;
    EXPECT_EQ(defect.offset, c.offset) << c.name;
    EXPECT_EQ(defect.message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace addline
