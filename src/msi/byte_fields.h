// The little-endian numbers and counted strings (a 32-bit byte count and the
// bytes) that the actions' own registry values are made of, as the change
// log's records are.
#ifndef ADDLINE_MSI_BYTE_FIELDS_H_
#define ADDLINE_MSI_BYTE_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace addline::msi {

class ByteWriter {
 public:
  void U32(uint32_t n) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(n >> 8 * i));
  }
  void U64(uint64_t n) {
    U32(static_cast<uint32_t>(n));
    U32(static_cast<uint32_t>(n >> 32));
  }
  // False, writing nothing, for a string beyond a 32-bit count.
  [[nodiscard]] bool Counted(std::string_view s) {
    if (s.size() > UINT32_MAX) return false;
    U32(static_cast<uint32_t>(s.size()));
    bytes_.append(s);
    return true;
  }
  void Raw(std::string_view s) { bytes_.append(s); }
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what a ByteWriter wrote; every read fails, taking nothing, when the
// bytes left are too few.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] bool U32(uint32_t* n) {
    if (bytes_.size() - at_ < 4) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= uint32_t{static_cast<unsigned char>(bytes_[at_ + i])} << 8 * i;
    }
    at_ += 4;
    *n = value;
    return true;
  }
  [[nodiscard]] bool U64(uint64_t* n) {
    uint32_t low = 0, high = 0;
    if (bytes_.size() - at_ < 8 || !U32(&low) || !U32(&high)) return false;
    *n = uint64_t{high} << 32 | low;
    return true;
  }
  [[nodiscard]] bool Counted(std::string_view* s) {
    uint32_t size = 0;
    if (bytes_.size() - at_ < 4) return false;
    const size_t start = at_;
    if (!U32(&size) || size > bytes_.size() - at_) {
      at_ = start;
      return false;
    }
    *s = bytes_.substr(at_, size);
    at_ += size;
    return true;
  }
  [[nodiscard]] bool Raw(std::string_view expected) {
    if (bytes_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace addline::msi

#endif  // ADDLINE_MSI_BYTE_FIELDS_H_
