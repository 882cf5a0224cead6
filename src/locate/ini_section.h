// The section of an INI file or a systemd unit, found by its header line.
#ifndef ADDLINE_LOCATE_INI_SECTION_H_
#define ADDLINE_LOCATE_INI_SECTION_H_

#include <string_view>

#include "base/code_page.h"
#include "locate/match_options.h"
#include "locate/search.h"

namespace addline {

// Where the section `name` of `text` lies, as FindSection gives a section:
// `start` is the start of the line after the first header line that names
// it (-1 when there is none), and `length` reaches to the line break in
// front of the next header line, or to the end of the text.
//
// A header line is one whose text, with spaces, tabs and CRs trimmed from
// both ends, starts with '[' and ends with ']' (whole characters of the
// code page); its name is what lies between the brackets, blanks trimmed,
// and equals `name` (blanks trimmed) with ASCII letters of either case, as
// Windows' profile functions compare section names. An indented line (a
// space or a tab first) behind one that ends with a backslash (trailing
// blanks aside) continues it, as systemd joins them, and is never a header;
// a header line that starts at the start of its line is one behind any
// line, as Windows' reader, which joins no lines, sees a value that ends
// in a backslash (bin=C:\dir\). Lines are split as insertion splits them
// under `eol`; the text is read up to its first NUL unit, as the searches
// read it.
SectionBounds FindIniSection(std::string_view text, std::string_view name,
                             const CodePage& cp, Eol eol);

}  // namespace addline

#endif  // ADDLINE_LOCATE_INI_SECTION_H_
