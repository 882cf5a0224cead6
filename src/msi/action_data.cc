#include "msi/action_data.h"

#include <charconv>
#include <cstddef>

#include "api/utf16.h"

namespace addline::msi {
namespace {

// A field's count: at most this many digits, so that it cannot overflow.
constexpr size_t kMaxCountDigits = 9;

constexpr std::u16string_view kInsertKind = u"insert1";
constexpr std::u16string_view kRemoveKind = u"remove1";
constexpr std::u16string_view kRollbackKind = u"rollback1";
constexpr std::u16string_view kCommitKind = u"commit1";

std::u16string Decimal(uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::u16string(digits, end);
}

// The number that `text` spells in decimal digits alone, no larger than
// `most`.
bool ParseNumber(std::u16string_view text, uint64_t most, uint64_t* n) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    const uint64_t digit = c - u'0';
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *n = value;
  return true;
}

bool ParseFlag(std::u16string_view text, bool* flag) {
  if (text != u"0" && text != u"1") return false;
  *flag = text == u"1";
  return true;
}

// The UTF-16 forms of `strings`, for EncodeFields.
class Wide {
 public:
  bool Add(std::string_view utf8) {
    fields_.emplace_back();
    return Utf8ToUtf16(utf8, &fields_.back());
  }
  void AddText(std::u16string text) { fields_.push_back(std::move(text)); }
  const std::vector<std::u16string>& fields() const { return fields_; }

 private:
  std::vector<std::u16string> fields_;
};

// The fields of `text` when the first names `kind` and there are `count` in
// all.
bool FieldsOf(std::u16string_view text, std::u16string_view kind, size_t count,
              std::vector<std::u16string>* fields) {
  return DecodeFields(text, fields) && fields->size() == count &&
         (*fields)[0] == kind;
}

bool Utf8Of(const std::u16string& field, std::string* out) {
  return Utf16ToUtf8(field, out);
}

}  // namespace

std::u16string EncodeFields(const std::vector<std::u16string>& fields) {
  std::u16string out;
  for (const std::u16string& field : fields) {
    out += Decimal(field.size());
    out += u':';
    out += field;
  }
  return out;
}

bool DecodeFields(std::u16string_view data,
                  std::vector<std::u16string>* fields) {
  fields->clear();
  size_t at = 0;
  while (at < data.size()) {
    const size_t colon = data.find(u':', at);
    if (colon == std::u16string_view::npos || colon - at > kMaxCountDigits) {
      return false;
    }
    uint64_t count = 0;
    if (!ParseNumber(data.substr(at, colon - at), UINT32_MAX, &count) ||
        count > data.size() - colon - 1) {
      return false;
    }
    fields->emplace_back(data.substr(colon + 1, static_cast<size_t>(count)));
    at = colon + 1 + static_cast<size_t>(count);
  }
  return true;
}

bool Encode(const InsertData& data, std::u16string* out) {
  Wide wide;
  wide.AddText(std::u16string(kInsertKind));
  for (const std::string* s :
       {&data.productCode, &data.transaction, &data.token, &data.row,
        &data.file, &data.line, &data.sectionBegin, &data.sectionEnd,
        &data.anchor, &data.commentMarker}) {
    if (!wide.Add(*s)) return false;
  }
  wide.AddText(data.insertAfter ? u"1" : u"0");
  wide.AddText(Decimal(data.flags));
  wide.AddText(data.journal ? u"1" : u"0");
  *out = EncodeFields(wide.fields());
  return true;
}

bool Encode(const RemoveData& data, std::u16string* out) {
  Wide wide;
  wide.AddText(std::u16string(kRemoveKind));
  for (const std::string* s :
       {&data.productCode, &data.transaction, &data.token, &data.row}) {
    if (!wide.Add(*s)) return false;
  }
  wide.AddText(Decimal(data.index));
  wide.AddText(Decimal(data.recordSize));
  wide.AddText(Decimal(data.recordHash));
  wide.AddText(data.journal ? u"1" : u"0");
  *out = EncodeFields(wide.fields());
  return true;
}

bool Encode(const RollbackData& data, std::u16string* out) {
  Wide wide;
  wide.AddText(std::u16string(kRollbackKind));
  for (const std::string* s : {&data.productCode, &data.token, &data.row}) {
    if (!wide.Add(*s)) return false;
  }
  *out = EncodeFields(wide.fields());
  return true;
}

bool Encode(const CommitData& data, std::u16string* out) {
  Wide wide;
  wide.AddText(std::u16string(kCommitKind));
  for (const std::string* s : {&data.productCode, &data.transaction}) {
    if (!wide.Add(*s)) return false;
  }
  *out = EncodeFields(wide.fields());
  return true;
}

bool Decode(std::u16string_view text, ExecuteData* data) {
  std::vector<std::u16string> f;
  if (FieldsOf(text, kInsertKind, 14, &f)) {
    InsertData& d = data->insert;
    data->remove = false;
    uint64_t flags = 0;
    return Utf8Of(f[1], &d.productCode) && Utf8Of(f[2], &d.transaction) &&
           Utf8Of(f[3], &d.token) && Utf8Of(f[4], &d.row) &&
           Utf8Of(f[5], &d.file) && Utf8Of(f[6], &d.line) &&
           Utf8Of(f[7], &d.sectionBegin) && Utf8Of(f[8], &d.sectionEnd) &&
           Utf8Of(f[9], &d.anchor) && Utf8Of(f[10], &d.commentMarker) &&
           ParseFlag(f[11], &d.insertAfter) &&
           ParseNumber(f[12], UINT32_MAX, &flags) &&
           (d.flags = static_cast<uint32_t>(flags), true) &&
           ParseFlag(f[13], &d.journal);
  }
  if (FieldsOf(text, kRemoveKind, 9, &f)) {
    RemoveData& d = data->removal;
    data->remove = true;
    uint64_t index = 0;
    return Utf8Of(f[1], &d.productCode) && Utf8Of(f[2], &d.transaction) &&
           Utf8Of(f[3], &d.token) && Utf8Of(f[4], &d.row) &&
           ParseNumber(f[5], UINT32_MAX, &index) &&
           (d.index = static_cast<uint32_t>(index), true) &&
           ParseNumber(f[6], UINT64_MAX, &d.recordSize) &&
           ParseNumber(f[7], UINT64_MAX, &d.recordHash) &&
           ParseFlag(f[8], &d.journal);
  }
  return false;
}

bool Decode(std::u16string_view text, RollbackData* data) {
  std::vector<std::u16string> f;
  return FieldsOf(text, kRollbackKind, 4, &f) &&
         Utf8Of(f[1], &data->productCode) && Utf8Of(f[2], &data->token) &&
         Utf8Of(f[3], &data->row);
}

bool Decode(std::u16string_view text, CommitData* data) {
  std::vector<std::u16string> f;
  return FieldsOf(text, kCommitKind, 3, &f) &&
         Utf8Of(f[1], &data->productCode) && Utf8Of(f[2], &data->transaction);
}

}  // namespace addline::msi
