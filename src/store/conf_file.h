// Moving the configuration file between disk and memory.
#ifndef ADDLINE_STORE_CONF_FILE_H_
#define ADDLINE_STORE_CONF_FILE_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline {

// The temporary file beside `path`: the path exactly as given, plus ".temp".
std::string TempPathFor(const std::string& path);

// A loaded file: one buffer of exactly the file's size, which, unlike a
// string, is not filled with zeros before the file's bytes are read into it.
class FileText {
 public:
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  friend bool ReadConfFile(Env&, FileText*, const std::string&, SysError*);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

// Loads the whole file at `path`, byte for byte, into `text`. Fails when the
// file cannot be opened, measured or read whole, when it is larger than
// 2^31 - 1 bytes, or when there is no memory for it; `text` is then
// unchanged and *error tells why.
bool ReadConfFile(Env& env, FileText* text, const std::string& path,
                  SysError* error);
bool ReadConfFile(Env& env, std::string* text, const std::string& path,
                  SysError* error);

// Makes the file at `path` hold exactly the concatenation of `pieces`:
// written to the temporary file, flushed, measured, closed, and only then
// put in the old file's place in one step. On any failure the temporary file
// is gone (unless it was somebody else's file, which is left alone), the
// configuration file is untouched and *error tells why.
bool ReplaceConfFile(Env& env, std::initializer_list<std::string_view> pieces,
                     const std::string& path, SysError* error);

}  // namespace addline

#endif  // ADDLINE_STORE_CONF_FILE_H_
