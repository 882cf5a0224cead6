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
      {"a count too large for any value", Bytes("\xfd\xff\xff\xffx"), 0, 0,
       "at offset 0, record 1 (file): count 4294967293 runs past the end of "
       "the value (1 byte left)"},
      {"a tagged record cut short in its size", Bytes("\xfe\xff\xff\xff\x24"),
       0, 4,
       "at offset 4, record 1 (record size): its 4-byte count is cut short "
       "after 1 byte"},
      {"a tagged record whose size runs past the end",
       Bytes("\xfe\xff\xff\xff\x30\0\0\0") + std::string(40, '\0'), 0, 4,
       "at offset 4, record 1 (record size): count 48 runs past the end of "
       "the value (40 bytes left)"},
      {"a tagged record too small for its header",
       Bytes("\xfe\xff\xff\xff\x20\0\0\0") + std::string(32, '\0'), 0, 4,
       "at offset 4, record 1 (record size): size 32 is too small for a "
       "tagged record"},
      {"a tagged record's string past the record's end",
       Bytes("\xfe\xff\xff\xff\x24\0\0\0") + std::string(16, '\0') +
           Bytes("\x11\0\0\0") + std::string(20, '\0'),
       0, 24,
       "at offset 24, record 1 (file): count 17 runs past the end of the "
       "record (16 bytes left)"},
      {"a tagged field cut short",
       Bytes("\xfe\xff\xff\xff\x26\0\0\0") + std::string(36, '\0') +
           Bytes("\x01\0"),
       0, 44,
       "at offset 44, record 1 (tagged field): its 4-byte count is cut short "
       "after 2 bytes"},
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

// The tagged record of the documentation: file a, line b, no markers, line
// breaks taken from the text, ";" and "#" as comment markers, inserted after
// the last line holding "k=", strings and unmarked files in code page 1252.
const std::string kWorkedTaggedRecord = Bytes(
    "\xfe\xff\xff\xff"          // mark
    "\x3a\0\0\0"                // 58 bytes follow
    "\0\0\0\0"                  // inserted
    "\x88\0\0\0"                // kRecordEolFromText | kRecordAfter
    "\xe4\x04\0\0"              // strings in code page 1252
    "\xe4\x04\0\0"              // unmarked files in code page 1252
    "\x01\0\0\0a"               // file
    "\x01\0\0\0b"               // line
    "\0\0\0\0\0\0\0\0"          // section begin and end
    "\x01\0\0\0;"               // comment marker
    "\x01\0\0\0\x01\0\0\0#"     // another comment marker
    "\x03\0\0\0\x02\0\0\0k=");  // the anchor

TEST(DecodeChangeLogTest, TaggedRecordsReadBackWithAllTheyHold) {
  const std::vector<std::string_view> markers = {"#"};
  ChangeLogRecord worked{"a", "b", "", "", ";"};
  worked.tagged = true;
  worked.flags = kRecordEolFromText | kRecordAfter;
  worked.stringsCodePage = 1252;
  worked.unmarkedCodePage = 1252;
  worked.moreCommentMarkers = markers;
  worked.anchor = "k=";
  std::string log;
  ASSERT_TRUE(EncodeChangeLogRecord(worked, &log));
  EXPECT_EQ(test::Escaped(log), test::Escaped(kWorkedTaggedRecord));

  ChangeLogRecord replaced{"C:\\a.ini", "Port 2222", "[s]", "[", "#"};
  replaced.tagged = true;
  replaced.kind = RecordKind::kReplaced;
  replaced.flags = kRecordAtLineStart | kRecordIniSection;
  replaced.stringsCodePage = 65001;
  replaced.oldLine = "";  // an empty line that was replaced is still told
  ASSERT_TRUE(EncodeChangeLogRecord(replaced, &log));
  ASSERT_TRUE(EncodeChangeLogRecord({"x", "y", "", "", ""}, &log));

  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect)) << defect.message;
  ASSERT_EQ(entries.size(), 3u);
  const ChangeLogRecord& a = entries[0].record;
  EXPECT_TRUE(a.tagged && a.known && !a.utf8);
  EXPECT_EQ(a.kind, RecordKind::kInserted);
  EXPECT_EQ(a.flags, worked.flags);
  EXPECT_EQ(a.stringsCodePage, 1252u);
  EXPECT_EQ(a.unmarkedCodePage, 1252u);
  EXPECT_EQ(a.confFile, "a");
  EXPECT_EQ(a.line, "b");
  EXPECT_EQ(a.commentMarker, ";");
  EXPECT_EQ(a.moreCommentMarkers, markers);
  EXPECT_EQ(a.anchor, "k=");
  EXPECT_EQ(entries[0].size, kWorkedTaggedRecord.size());
  const ChangeLogRecord& b = entries[1].record;
  EXPECT_TRUE(b.tagged && b.known && b.utf8);
  EXPECT_EQ(b.kind, RecordKind::kReplaced);
  EXPECT_EQ(b.line, "Port 2222");
  EXPECT_EQ(b.sectionBegin, "[s]");
  EXPECT_EQ(b.oldLine, "");
  EXPECT_FALSE(entries[2].record.tagged);
  EXPECT_EQ(entries[2].record.line, "y");
}

// A later version's record (a kind, a flag or a field that this one does
// not know) still decodes, so that appends go on and the records behind it
// stay readable; it is only marked as not known, and undo leaves it alone.
TEST(DecodeChangeLogTest, TaggedRecordsOfALaterVersionPassAsUnknown) {
  const struct {
    const char* name;
    size_t at;  // the byte of kWorkedTaggedRecord that changes
    char value;
  } cases[] = {
      {"an unknown kind", 8, '\x07'},
      {"an unknown flag", 14, '\x40'},
      {"an unknown field", 56, '\x09'},
  };
  for (const auto& c : cases) {
    std::string log = kWorkedTaggedRecord;
    log[c.at] = c.value;
    log += kWorkedRecord;
    std::vector<ChangeLogEntry> entries;
    ChangeLogDefect defect;
    ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect))
        << c.name << ": " << defect.message;
    ASSERT_EQ(entries.size(), 2u) << c.name;
    EXPECT_FALSE(entries[0].record.known) << c.name;
    EXPECT_TRUE(entries[1].record.known) << c.name;
    EXPECT_EQ(entries[1].record.line, "b") << c.name;
    EXPECT_TRUE(IsWholeChangeLog(log)) << c.name;
  }
}

}  // namespace
}  // namespace addline
