// addline log: the records of a change log, as a table or as JSON.
#include "log_command.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "addline.h"
#include "file_command.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "result_codes.h"
#include "store/change_log.h"
#include "store/change_log_reader.h"
#include "text_format.h"

namespace addline_tool {
namespace {

// The number of cells in a row. Raising it without adding a heading would leave a null pointer in
// kHeadings, which FormatTable assigns to a string.
constexpr size_t kColumns = 6;
constexpr std::array<const char*, kColumns> kHeadings = {
    "#", "FILE", "LINE", "SECTION BEGIN", "SECTION END", "COMMENT"};

// The records as columns padded to their widest cell; the last column is not
// padded.
std::string FormatTable(const std::vector<addline::ChangeLogEntry>& entries) {
  std::vector<std::array<std::string, kColumns>> rows;
  // Row 0 holds the headings, so that they take part in the width of each column like any record.
  rows.push_back({});
  for (size_t c = 0; c < kColumns; ++c) rows[0][c] = kHeadings[c];
  for (size_t i = 0; i < entries.size(); ++i) {
    const addline::ChangeLogRecord& r = entries[i].record;
    // Records are numbered from 1, the same number that FormatJson gives as "record". The texts
    // are escaped before the widths are taken, so the padding fits what is printed.
    rows.push_back({std::to_string(i + 1), Escape(r.confFile), Escape(r.line),
                    Escape(r.sectionBegin), Escape(r.sectionEnd),
                    Escape(r.commentMarker)});
  }
  std::array<size_t, kColumns> widths{};
  for (const auto& row : rows) {
    for (size_t c = 0; c < kColumns; ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < kColumns; ++c) {
      line += row[c];
      // The width is the maximum over all rows, so the subtraction cannot wrap below zero. In a
      // column 8 wide, a cell of 5 bytes gets 3 + 2 = 5 spaces, the 2 being the gap between
      // columns.
      if (c + 1 < kColumns) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    // An empty last cell would otherwise leave the padding of the cell before it at the end of the
    // line.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

// The members that only a tagged record has: what the change was, the
// choices it was made with and its further strings.
std::string TaggedJson(const addline::ChangeLogRecord& r) {
  // The result starts with a comma because FormatJson puts it behind members already written in
  // the same object.
  if (!r.tagged) return ", \"tagged\": false";
  // Indexed by the numeric value of r.kind, so the order of these names has to follow the
  // enumerators of RecordKind.
  static constexpr const char* kKinds[] = {"inserted", "replaced", "removed"};
  std::string out = ", \"tagged\": true, \"known\": ";
  out += r.known ? "true" : "false";
  // The kind is named only for a known record, since the lookup has no bounds check and the table
  // holds just three names.
  if (r.known) {
    out += ", \"kind\": \"";
    out += kKinds[static_cast<size_t>(r.kind)];
    out += "\"";
  }
  out += ", \"flags\": " + std::to_string(r.flags) +
         ", \"stringsCodePage\": " + std::to_string(r.stringsCodePage) +
         ", \"unmarkedCodePage\": " + std::to_string(r.unmarkedCodePage) +
         ", \"moreCommentMarkers\": [";
  for (size_t i = 0; i < r.moreCommentMarkers.size(); ++i) {
    if (i > 0) out += ", ";
    out += JsonText(r.moreCommentMarkers[i], r.utf8);
  }
  out += "]";
  if (r.kind == addline::RecordKind::kReplaced) {
    out += ", \"oldLine\": " + JsonText(r.oldLine, r.utf8);
  }
  if (!r.anchor.empty()) out += ", \"anchor\": " + JsonText(r.anchor, r.utf8);
  return out;
}

// Builds a JSON array with one object per line. The separator goes in front of each object, so no
// comma trails: two records give "[", a line ending in a comma, a line without one, and "]", while
// no records give "[]".
std::string FormatJson(const std::vector<addline::ChangeLogEntry>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const addline::ChangeLogRecord& r = entries[i].record;
    out += i == 0 ? "\n" : ",\n";
    out += "  {\"record\": " + std::to_string(i + 1) +
           ", \"offset\": " + std::to_string(entries[i].offset) +
           ", \"utf8\": " + (r.utf8 ? "true" : "false") +
           ", \"confFile\": " + JsonText(r.confFile, r.utf8) +
           ", \"line\": " + JsonText(r.line, r.utf8) +
           ", \"sectionBegin\": " + JsonText(r.sectionBegin, r.utf8) +
           ", \"sectionEnd\": " + JsonText(r.sectionEnd, r.utf8) +
           ", \"commentMarker\": " + JsonText(r.commentMarker, r.utf8) +
           TaggedJson(r) + "}";
  }
  out += entries.empty() ? "]\n" : "\n]\n";
  return out;
}

}  // namespace

// Reads the whole value first, then decodes it, prints the records and reports a defect last. The
// exit status is 0 only when the value has the right type, decodes to its end and was written out.
int RunLog(int argc, char** argv) {
  CommandLine line;
  int status = 0;
  // False also after --help, with status 0, so the status is passed on as it is.
  if (!ParseCommandLine("log", kLogOptions | kJsonOption, argc, argv, &line,
                        &status)) {
    return status;
  }
  if (!line.operands.empty()) return UsageError("log takes no operands");
  // ParseCommandLine refuses one of the two options without the other, so an empty key means that
  // both are absent.
  if (line.logKey.empty()) {
    return UsageError("log needs --log-key and --log-value");
  }
  const std::string& logKey = line.logKey;
  const std::string& logValue = line.logValue;
  const bool json = line.json;

  addline::Env& env = *addline::Env::Default();
  const std::string name = ChangeLogName(logKey, logValue);
  uint32_t type = 0;
  std::string log;
  addline::SysError error = 0;
  if (!addline::ReadChangeLog(env, logKey, logValue, &type, &log, &error)) {
    PrintError(ChangeLogFailure("cannot read the change log", logKey, logValue,
                                error));
    return ADDLINE_LOG_FAILED;
  }
  addline::ChangeLogDefect defect;
  const bool binary = addline::IsChangeLogType(type, &defect);
  std::vector<addline::ChangeLogEntry> entries;
  // A value of another type is never decoded. Both calls fill the same defect, so the message
  // below gives the reason of whichever one failed.
  const bool whole = binary && addline::DecodeChangeLog(log, &entries, &defect);
  // The records in front of a defect are still shown: they tell what the
  // installer did before the value was damaged. A value of another type
  // holds no records.
  if (binary &&
      !WriteStdout(json ? FormatJson(entries) : FormatTable(entries))) {
    return ADDLINE_LOG_FAILED;
  }
  if (!whole) {
    PrintError("the change log " + name +
               " cannot be decoded: " + defect.message);
    return addline::kChangeLogMalformed;
  }
  return 0;
}

}  // namespace addline_tool
