// Taking out again exactly the copy of a line that an insertion put in,
// whatever other copies of it the file holds: the copy that the same
// insertion, made again on the text without that copy, would put back
// exactly where it is. The line goes out with the line break that came with
// it, and the text is then byte for byte what the insertion found.
#ifndef ADDLINE_MSI_EXACT_REMOVAL_H_
#define ADDLINE_MSI_EXACT_REMOVAL_H_

#include <string_view>

#include "api/edit.h"
#include "api/insertion.h"
#include "base/code_page.h"
#include "platform/env.h"

namespace addline::msi {

// The edit that takes the line of `request`, inserted with `options`, out of
// the whole file text `fileText` again. Where the insertion would put the
// line now is planned as PlanLineInsertion plans it (`options.once` aside);
// the copy is the one that ends or starts there and that the insertion
// would put back in the same place. Returns ADDLINE_OK with *edit, or
// kLineNotFound (*error the "not found" error) when no copy of the line is
// where its insertion puts it, or PlanLineInsertion's result when the
// insertion cannot be planned (its section is gone, a string does not fit
// the file's encoding). Costs three plans of the text.
[[nodiscard]] int PlanRemovalOfInsertion(Env& env, std::string_view fileText,
                                         const InsertRequest& request,
                                         const CodePage& cp,
                                         const EditOptions& options, Edit* edit,
                                         EditReport* report, SysError* error);

// The edit that takes the one live copy of the line of `request` out of the
// section that its insertion with `options` would go to, as RemoveLine
// takes a line out; kLineNotFound when the section holds none, or more than
// one, so that no copy has to be guessed at. For a line inserted once
// (ADDLINE_ONCE), whose section held no copy when it went in, the one copy
// there is the one that went in. Costs two plans of the text.
[[nodiscard]] int PlanRemovalOfSoleCopy(Env& env, std::string_view fileText,
                                        const InsertRequest& request,
                                        const CodePage& cp,
                                        const EditOptions& options, Edit* edit,
                                        EditReport* report, SysError* error);

}  // namespace addline::msi

#endif  // ADDLINE_MSI_EXACT_REMOVAL_H_
