// The steps that every change of a configuration file shares: load it whole,
// decide the change on the loaded text, put the changed text in its place.
#ifndef ADDLINE_API_EDIT_H_
#define ADDLINE_API_EDIT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline {

// One change of a file text: `removed` bytes at `offset` give way to
// `inserted`. Only a `result` of ADDLINE_OK is carried out.
struct Edit {
  int result = 0;
  size_t offset = 0;
  size_t removed = 0;
  std::string inserted;
};

// Claims and loads the file at `path`, asks `plan` for the edit of its text
// and, when the plan says ADDLINE_OK, replaces the file with the edited text;
// the claim lasts until the replacement is done. Returns ADDLINE_READ_FAILED
// when the file cannot be loaded (another call's claim on it among the
// reasons, with the "in use" error, or no memory for its name),
// ADDLINE_WRITE_FAILED when the plan runs out of memory or the replacement
// fails, and otherwise the plan's result; *error is the failing operation's
// system error, 0 when there is none.
int EditConfFile(Env& env, std::string_view path,
                 const std::function<Edit(std::string_view)>& plan,
                 SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_EDIT_H_
