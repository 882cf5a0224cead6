// Fuzzing of the whole call on an in-memory platform layer, with a fault at
// any operation: whatever the input, the result is the one the failing
// phase gives, and the files and the change log afterwards are exactly what
// that result promises: the old or the new content (as the step-by-step
// oracle computes it), no temporary file of ours, the log as before or one
// record longer.
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "addline.h"
#include "api/insertion.h"
#include "base/bytes.h"
#include "fault_env.h"
#include "fuzz_input.h"
#include "memory_env.h"
#include "oracle.h"
#include "store/change_log.h"

namespace {

using addline::FaultEnv;
using addline::MemoryEnv;
using addline::fuzz::CString;
using addline::fuzz::Escaped;
using addline::fuzz::Fail;

constexpr size_t kMaxText = 320;
constexpr const char* kConf = "conf.ini";
constexpr const char* kTemp = "conf.ini.temp";
constexpr const char* kKey = "Software\\Fuzz";
constexpr const char* kValue = "Log";

// What is at the temporary file's first name before the call: nothing, a
// file (a leftover of a killed call, or a user's own notes), or something
// that is not a file.
enum class TempState { kNone, kStaleOurs, kForeign };
enum class ValueState { kMissing, kBinary, kOtherType, kNoKey };

// Whether `log` is whole records of five counted strings each.
bool IsWholeChangeLog(const std::string& log) {
  size_t at = 0;
  for (size_t field = 0; at < log.size() || field % 5 != 0; ++field) {
    if (log.size() - at < 4) return false;
    const uint32_t count = addline::LoadLittleEndian32(log.data() + at);
    if (count > log.size() - at - 4) return false;
    at += 4 + count;
  }
  return true;
}

size_t IndexOf(const std::vector<std::string>& ops, const char* name,
               size_t limit) {
  for (size_t i = 0; i < ops.size() && i <= limit; ++i) {
    if (ops[i] == name) return i;
  }
  return ops.size();
}

// The oracle's insertion into `content` as the caller's code page `cp`
// writes it. A text behind a byte-order mark is searched for the caller's
// strings in its own encoding: the strings are converted by the system's
// converter, and a UTF-16 text is taken as the UTF-8 text it decodes to and
// the oracle's result encoded back, which is the same edit for valid text;
// a half unit at its end stays behind the edit.
// *result is ADDLINE_BAD_ARGUMENT when a string does not convert; false
// when the text behind the mark does not decode, which no model here
// covers.
bool ModelInsertion(const std::string& content, std::string strings[5],
                    bool after, const addline::CodePage& cp,
                    std::string* newContent, int* result) {
  addline::Env& env = *addline::Env::Default();
  int encoding = 0;
  size_t mark = 0;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    encoding = 65001, mark = 3;
  } else if (content.compare(0, 2, "\xFF\xFE") == 0) {
    encoding = 1200, mark = 2;
  } else if (content.compare(0, 2, "\xFE\xFF") == 0) {
    encoding = 1201, mark = 2;
  }
  if (encoding == 0) {
    *newContent =
        oracle::InsertIntoText(content, strings[0], strings[1], strings[2],
                               strings[3], after, strings[4], cp, result);
    return true;
  }
  std::string body = content.substr(mark);
  // A UTF-16 text of odd length ends in half a unit, which stays last: the
  // edit is that of the whole units in front of it.
  std::string halfUnit;
  if (encoding != 65001 && body.size() % 2 != 0) {
    halfUnit = body.substr(body.size() - 1);
    body.pop_back();
  }
  if (encoding != 65001) {
    std::string decoded;
    if (env.ConvertText(body, encoding, 65001, &decoded) != 0) return false;
    body = decoded;
  }
  for (int i = 0; i < 5; ++i) {
    std::string converted;
    if (env.ConvertText(strings[i], cp.number(), 65001, &converted) != 0) {
      *result = ADDLINE_BAD_ARGUMENT;
      return true;
    }
    strings[i] = converted;
  }
  const std::string inserted = oracle::InsertIntoText(
      body, strings[0], strings[1], strings[2], strings[3], after, strings[4],
      addline::CodePage::FromNumber(65001), result);
  std::string encoded;
  if (encoding == 65001) {
    encoded = inserted;
  } else if (env.ConvertText(inserted, 65001, encoding, &encoded) != 0) {
    return false;
  }
  *newContent = content.substr(0, mark) + encoded + halfUnit;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  addline::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t faultByte = in.Byte();
  const uint8_t faultFlags = in.Byte();
  const addline::CodePage cp = (flags & 1) != 0
                                   ? addline::CodePage::FromNumber(932)
                                   : addline::CodePage::FromNumber(1252);
  const bool after = (flags & 2) != 0;
  const bool logging = (flags & 4) != 0;
  const auto valueState = static_cast<ValueState>((flags >> 3) & 3);
  const auto tempState = static_cast<TempState>(((flags >> 5) & 3) % 3);
  const bool confMissing = (flags & 0x80) != 0;
  const int nth = faultByte & 31;
  const FaultEnv::Fault kinds[] = {
      FaultEnv::Fault::kNone, FaultEnv::Fault::kError,
      FaultEnv::Fault::kShortWrite, FaultEnv::Fault::kShortRead};
  const FaultEnv::Fault kind = kinds[(faultByte >> 5) & 3];
  const bool persistent = (faultFlags & 1) != 0;
  const addline::SysError errors[] = {EIO, ENOSPC, EACCES, EBUSY};
  const addline::SysError injected = errors[(faultFlags >> 1) & 3];

  const std::string line = CString(in.String(32));
  const std::string begin = CString(in.String(8));
  const std::string end = CString(in.String(8));
  const std::string anchor = CString(in.String(8));
  const std::string comment = CString(in.String(8));
  std::string valueData = in.String(32);
  // Half of the values hold whole records, so that appends onto an existing
  // change log come up as often as refusals of a broken one.
  if ((faultFlags & 8) != 0) {
    std::string log;
    // A fuzz input is far below the 4 GiB that a record's sizes can hold.
    static_cast<void>(
        addline::EncodeChangeLogRecord({valueData, "", "", "", ""}, &log));
    valueData = log;
  }
  const std::string content = in.Rest(kMaxText);

  MemoryEnv memory;
  if (!confMissing) memory.files[kConf] = content;
  if (tempState == TempState::kStaleOurs) memory.files[kTemp] = "stale";
  if (tempState == TempState::kForeign) memory.foreign.insert(kTemp);
  if (valueState != ValueState::kNoKey) memory.keys[kKey];
  if (valueState == ValueState::kBinary) {
    memory.keys[kKey][kValue] = {addline::kRegBinary, valueData};
  }
  if (valueState == ValueState::kOtherType) {
    memory.keys[kKey][kValue] = {1, valueData};
  }
  const MemoryEnv before = memory;

  FaultEnv env(&memory);
  env.Arm(nth, kind, injected, persistent);
  const addline::InsertRequest request{
      kConf,         line.c_str(),    logging ? kKey : "",
      begin.c_str(), end.c_str(),     anchor.c_str(),
      after,         comment.c_str(), logging ? kValue : ""};
  addline::SysError error = 0;
  const int result = addline::InsertLine(env, cp, request, &error);

  // What the call gives when no fault takes effect.
  int oracleResult = 0;
  std::string newContent;
  std::string strings[5] = {line, begin, end, anchor, comment};
  if (!ModelInsertion(content, strings, after, cp, &newContent,
                      &oracleResult)) {
    return 0;
  }
  // The caller's strings have no equivalent in the file's encoding: the
  // file was read, and nothing written.
  const bool untranslatable =
      !line.empty() && !confMissing && oracleResult == ADDLINE_BAD_ARGUMENT;
  int expected = ADDLINE_OK;
  if (line.empty()) {
    expected = ADDLINE_BAD_ARGUMENT;
  } else if (confMissing) {
    expected = ADDLINE_READ_FAILED;
  } else if (oracleResult != 0) {
    expected = oracleResult;
  } else if (logging && (valueState == ValueState::kNoKey ||
                         valueState == ValueState::kOtherType)) {
    // A value of another type is another program's data, not a change log.
    expected = ADDLINE_LOG_FAILED;
  } else if (logging && valueState == ValueState::kBinary &&
             !IsWholeChangeLog(valueData)) {
    // A change log that does not decode is not appended to.
    expected = ADDLINE_LOG_FAILED;
  }
  // A fault that took effect decides the result by its phase.
  const std::vector<std::string>& ops = env.operations();
  const int effective = env.firstEffective();
  // The record is prepared after the load and before the file's temporary
  // file is made, and committed after the replacement: a fault in the load
  // gives 2, in the record's preparation 6 with the file untouched, in the
  // writing or replacement of the file 3, and in the commit 6 with the file
  // changed.
  bool committing = false;
  if (effective > 0) {
    const size_t at = static_cast<size_t>(effective - 1);
    const auto reached = [&](const char* name) {
      return IndexOf(ops, name, at) <= at;
    };
    committing = reached("commit-value");
    if (!reached("open-key") && !reached("create")) {
      expected = ADDLINE_READ_FAILED;
    } else if (committing || !reached("create")) {
      expected = ADDLINE_LOG_FAILED;
    } else {
      expected = ADDLINE_WRITE_FAILED;
    }
  }
  const std::string details =
      "content \"" + Escaped(content) + "\" line \"" + Escaped(line) +
      "\" begin \"" + Escaped(begin) + "\" end \"" + Escaped(end) +
      "\" anchor \"" + Escaped(anchor) + "\" comment \"" + Escaped(comment) +
      "\" flags " + std::to_string(flags) + " fault " +
      std::to_string(faultByte) + "/" + std::to_string(faultFlags) +
      " result " + std::to_string(result) + " expected " +
      std::to_string(expected);
  if (result != expected) Fail("result", details);
  if (effective > 0 && kind == FaultEnv::Fault::kError && error != injected) {
    Fail("last error is not the injected one", details);
  }
  if ((result == ADDLINE_READ_FAILED || result == ADDLINE_WRITE_FAILED ||
       result == ADDLINE_LOG_FAILED || untranslatable) != (error != 0)) {
    Fail("last error", details + " error " + std::to_string(error));
  }
  if (result == ADDLINE_BAD_ARGUMENT && !untranslatable && !ops.empty()) {
    Fail("a bad argument touched something", details);
  }
  if (untranslatable && IndexOf(ops, "create", ops.size()) < ops.size()) {
    Fail("a string without an equivalent got as far as a write", details);
  }

  // The configuration file.
  const bool changed =
      result == ADDLINE_OK || (result == ADDLINE_LOG_FAILED && committing);
  const auto conf = memory.files.find(kConf);
  if (confMissing) {
    if (conf != memory.files.end()) Fail("a missing file was created", details);
  } else if (conf == memory.files.end()) {
    Fail("the file is gone", details);
  } else if (conf->second != (changed ? newContent : content)) {
    Fail("the file holds \"" + Escaped(conf->second) + "\"", details);
  }

  // Whatever is at the temporary file's first name stays as it was; no
  // other file is left, unless its delete failed too.
  const bool deleteFailed = persistent && kind == FaultEnv::Fault::kError &&
                            IndexOf(ops, "delete", ops.size()) < ops.size();
  if (memory.foreign != before.foreign) Fail("a foreign leftover", details);
  if (tempState == TempState::kStaleOurs &&
      (memory.files.count(kTemp) == 0 || memory.files.at(kTemp) != "stale")) {
    Fail("a leftover at the temporary name was changed", details);
  }
  for (const auto& [path, bytes] : memory.files) {
    const bool leftover = tempState == TempState::kStaleOurs && path == kTemp;
    if (path != kConf && !leftover && !deleteFailed) {
      Fail("a temporary file was left behind: " + path, details);
    }
  }

  // The change log.
  std::map<std::string, std::map<std::string, MemoryEnv::Value>> keys =
      before.keys;
  if (result == ADDLINE_OK && logging) {
    std::string log;
    if (valueState == ValueState::kBinary) log = valueData;
    // A fuzz input is far below the 4 GiB that a record's sizes can hold.
    static_cast<void>(addline::EncodeChangeLogRecord(
        {kConf, line, begin, end, comment}, &log));
    keys[kKey][kValue] = {addline::kRegBinary, log};
  }
  if (keys != memory.keys) Fail("the change log", details);
  return 0;
}
