// What AddLineSchedule hands to the actions it schedules, as their
// CustomActionData: one string of fields, each written as its length in
// UTF-16 code units (decimal, at most 9 digits), a colon and its units, so
// that a field may hold any character, colons and digits included. The first
// field names the kind of data and its version. A Windows Installer string
// holds no NUL, so no field does.
//
//   insert2   productCode transaction token row file line sectionBegin
//             sectionEnd anchor commentMarker insertAfter flags journal
//             hideLine upgrading (product codes, each behind a semicolon)
//   remove2   productCode transaction token row index recordSize
//             recordHash journal heir heirFlags hideLine
//   finish1   productCode transaction
//   commit1   productCode transaction
//
// Numbers are decimal; insertAfter, journal and hideLine are 0 or 1.
// AddLineExecute gets insert2 or remove2; the AddLineRollback in front of it
// the same data, so that it knows what the execute was to do; the
// AddLineRollback that the schedule puts in front of everything else, and which
// therefore runs last in a rollback, finish1.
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
  // The line comes from a hidden property (MsiHiddenProperties): no
  // message shows it.
  bool hideLine = false;
  // The product codes of the products that this installation upgrades
  // (the Upgrade table's), for a row that inserts once: a record of the
  // same insertion that one of them still holds passes to this product
  // (row_actions.h, ExecuteInsert).
  std::vector<std::string> upgrading;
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
  // A row that stays installed and inserts the same line once (so that it
  // relies on this copy), or empty: the record passes to it, with its
  // flags, and the line stays.
  std::string heir;
  uint32_t heirFlags = 0;
  bool hideLine = false;  // as InsertData's
};

// Whose journals AddLineCommit drops once the installation is done; or,
// for the last step of a rollback, whose changes that could not be given
// back are recorded again (row_actions.h, FinishRollback).
struct CommitData {
  std::string productCode;
  std::string transaction;
};
using FinishData = CommitData;

// Each data as CustomActionData; false only for a string that is not UTF-8.
[[nodiscard]] bool Encode(const InsertData& data, std::u16string* out);
[[nodiscard]] bool Encode(const RemoveData& data, std::u16string* out);
[[nodiscard]] bool Encode(const CommitData& data, std::u16string* out);
[[nodiscard]] bool EncodeFinish(const FinishData& data, std::u16string* out);

// The data that AddLineExecute was given: one of the two kinds.
struct ExecuteData {
  bool remove = false;
  InsertData insert;
  RemoveData removal;
};

// Each kind back from CustomActionData; false for anything that Encode did
// not make.
[[nodiscard]] bool Decode(std::u16string_view text, ExecuteData* data);
[[nodiscard]] bool Decode(std::u16string_view text, CommitData* data);
[[nodiscard]] bool DecodeFinish(std::u16string_view text, FinishData* data);

}  // namespace addline::msi

#endif  // ADDLINE_MSI_ACTION_DATA_H_
