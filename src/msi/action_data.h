// What AddLineSchedule hands to the actions it schedules, as their
// CustomActionData: one string of fields, each written as its length in
// UTF-16 code units (decimal, at most 9 digits), a colon and its units, so
// that a field may hold any character, colons and digits included. The first
// field names the kind of data and its version. A Windows Installer string
// holds no NUL, so no field does.
//
//   insert1   productCode transaction token row file line sectionBegin
//             sectionEnd anchor commentMarker insertAfter flags journal
//   remove1   productCode transaction token row index recordSize
//             recordHash journal
//   rollback1 productCode token row
//   commit1   productCode transaction
//
// Numbers are decimal; insertAfter and journal are 0 or 1.
#ifndef ADDLINE_MSI_ACTION_DATA_H_
#define ADDLINE_MSI_ACTION_DATA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace addline::msi {

// The fields of `fields` in one string.
std::u16string EncodeFields(const std::vector<std::u16string>& fields);

// The fields of `data`; false when it is not such a string, or when a field
// count runs past its end.
[[nodiscard]] bool DecodeFields(std::u16string_view data,
                                std::vector<std::u16string>* fields);

// One row's insertion, for AddLineExecute. Every string is UTF-8.
struct InsertData {
  std::string productCode;
  std::string transaction;
  std::string token;  // the name of the rollback journal
  std::string row;
  std::string file;
  std::string line;
  std::string sectionBegin;
  std::string sectionEnd;
  std::string anchor;
  std::string commentMarker;
  bool insertAfter = false;
  uint32_t flags = 0;
  bool journal = true;  // false when rollback is disabled
};

// The removal of one record of the product's change log, for AddLineExecute.
struct RemoveData {
  std::string productCode;
  std::string transaction;
  std::string token;
  std::string row;
  uint32_t index = 0;  // of the record, 0 the oldest
  // The record's bytes as the schedule saw them: its size and FNV-1a hash.
  uint64_t recordSize = 0;
  uint64_t recordHash = 0;
  bool journal = true;
};

// Where AddLineRollback finds the journal of the execute before it.
struct RollbackData {
  std::string productCode;
  std::string token;
  std::string row;
};

// Whose journals AddLineCommit drops once the installation is done.
struct CommitData {
  std::string productCode;
  std::string transaction;
};

// Each data as CustomActionData; false only for a string that is not UTF-8.
[[nodiscard]] bool Encode(const InsertData& data, std::u16string* out);
[[nodiscard]] bool Encode(const RemoveData& data, std::u16string* out);
[[nodiscard]] bool Encode(const RollbackData& data, std::u16string* out);
[[nodiscard]] bool Encode(const CommitData& data, std::u16string* out);

// The data that AddLineExecute was given: one of the two kinds.
struct ExecuteData {
  bool remove = false;
  InsertData insert;
  RemoveData removal;
};

// Each kind back from CustomActionData; false for anything that Encode did
// not make.
[[nodiscard]] bool Decode(std::u16string_view text, ExecuteData* data);
[[nodiscard]] bool Decode(std::u16string_view text, RollbackData* data);
[[nodiscard]] bool Decode(std::u16string_view text, CommitData* data);

}  // namespace addline::msi

#endif  // ADDLINE_MSI_ACTION_DATA_H_
