#include "api/edit.h"

#include <new>

#include "addline.h"
#include "store/conf_file.h"

namespace addline {

int EditConfFile(Env& env, std::string_view path,
                 const std::function<Edit(std::string_view)>& plan,
                 SysError* error) {
  *error = 0;
  const SysError outOfMemory = env.ErrorCode(ErrorKind::kOutOfMemory);
  // Exhausted memory is the one failure that arrives as an exception; each
  // phase turns it into its own result, so that the code always tells what
  // is on disk.
  std::string name;
  try {
    name = path;
  } catch (const std::bad_alloc&) {
    *error = outOfMemory;
    return ADDLINE_READ_FAILED;
  }
  // The claim keeps every other call off the file from before the load
  // until the replacement is done, so that no change is planned on a text
  // that another call is about to replace.
  std::unique_ptr<FileClaim> claim;
  FileText fileText;
  if (!ReadConfFile(env, &fileText, name, error, &claim)) {
    return ADDLINE_READ_FAILED;
  }

  Edit edit;
  try {
    edit = plan(fileText.view());
  } catch (const std::bad_alloc&) {
    *error = outOfMemory;
    return ADDLINE_WRITE_FAILED;
  }
  if (edit.result != ADDLINE_OK) return edit.result;

  const std::string_view text = fileText.view();
  if (!ReplaceConfFile(env,
                       {text.substr(0, edit.offset), edit.inserted,
                        text.substr(edit.offset + edit.removed)},
                       name, error)) {
    return ADDLINE_WRITE_FAILED;
  }
  return ADDLINE_OK;
}

}  // namespace addline
