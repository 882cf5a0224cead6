/*
 * addline: insert one line of text into a CR LF text configuration file.
 *
 * Contract of the one exported function, AddLineToConfFile:
 *
 * Calling convention
 *   C linkage. On 32-bit Windows the function is cdecl and exported from
 *   addline.dll undecorated as ordinal 1: the caller pushes the nine
 *   arguments from the last to the first, each in one 32-bit slot, and
 *   removes them after the return. Elsewhere it is the platform's C
 *   convention. Of the insertAfter slot only the lowest byte is read: 0 is
 *   false, any other value true (the 32-bit value 256 counts as false).
 *
 * Strings
 *   Every string is a NUL-terminated byte string in the system's ANSI code
 *   page, read only during the call; nothing keeps a pointer to it. A string
 *   is empty when its first byte is NUL. confFile and line must be non-null
 *   and non-empty; logKey, logValue and commentMarker must be non-null and may
 *   be empty; sectionBegin, sectionEnd and anchor may be null, which is taken
 *   as empty. A change-log record is appended only when logKey and logValue
 *   are both non-empty.
 *
 * Where the line goes
 *   The section is the run of lines after the first line that holds
 *   sectionBegin (the whole file when it is empty) and before the first line,
 *   after that, that holds sectionEnd (the end of the file when it is empty).
 *   Inside the section the line goes before the line of the first anchor
 *   occurrence or, with insertAfter, after the line of the last one; without
 *   an anchor, or when it is not found, at the start or the end of the
 *   section. The line comes with one CR LF: in front of it after an anchor
 *   or at the end of a non-empty section, behind it everywhere else; at the
 *   very end of the file CR LF goes in front only when the last line has
 *   none, so after a final CR LF the line becomes a new last line ending in
 *   CR LF. Every success lengthens the file by the line's length plus 2.
 *   Only CR LF ends a line. Every marker search skips occurrences that
 *   commentMarker comments out: an occurrence is live when no commentMarker
 *   occurrence stands in front of it on its own line.
 *
 * Result codes (every failure also leaves the failing operation's system
 * error as the thread's last error: errno, and GetLastError on Windows)
 *   ADDLINE_OK               0  the file holds the new content and, when
 *                               logging was asked for, the change log one
 *                               more record.
 *   ADDLINE_BAD_ARGUMENT     1  an argument test failed; nothing was touched.
 *   ADDLINE_READ_FAILED      2  the file could not be opened or read whole,
 *                               or another call holds it ("in use"), or it
 *                               was changed by another program during the
 *                               call (ESTALE; ERROR_FILE_INVALID on Windows);
 *                               nothing was replaced or written, and the
 *                               file holds what the other program left.
 *   ADDLINE_WRITE_FAILED     3  the new content could not be made or put in
 *                               place; the file keeps its old content, the
 *                               call's temporary file (confFile + ".temp",
 *                               or another name beside it when that one is
 *                               taken) is gone and no change-log record was
 *                               written.
 *   ADDLINE_NO_SECTION_BEGIN 4  sectionBegin is not in the file; nothing was
 *                               written.
 *   ADDLINE_NO_SECTION_END   5  sectionEnd does not follow the section start;
 *                               nothing was written.
 *   ADDLINE_LOG_FAILED       6  the file holds the new content (it is not
 *                               undone) but the change-log record could not
 *                               be appended; the change log is as before.
 *
 * Concurrency
 *   A call runs on the caller's thread and keeps no state. From before it
 *   loads the file until its replacement is done, a call holds the file:
 *   another call on the same file, in any thread or process, fails at once
 *   with ADDLINE_READ_FAILED and the system's "in use" error (EBUSY;
 *   ERROR_SHARING_VIOLATION on Windows) and changes nothing, and may be
 *   tried again. Appends to one change log follow one another: a call waits
 *   a bounded time (10 seconds) for another call's append, and then fails
 *   with ADDLINE_LOG_FAILED. Every call that returns ADDLINE_OK has its line
 *   in the file and its record in the log.
 */
#ifndef ADDLINE_H_
#define ADDLINE_H_

#if defined(_WIN32)
#define ADDLINE_CALL __cdecl
#if defined(ADDLINE_BUILDING)
#define ADDLINE_API __declspec(dllexport)
#else
#define ADDLINE_API __declspec(dllimport)
#endif
#else
#define ADDLINE_CALL
#define ADDLINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ADDLINE_OK = 0,
  ADDLINE_BAD_ARGUMENT = 1,
  ADDLINE_READ_FAILED = 2,
  ADDLINE_WRITE_FAILED = 3,
  ADDLINE_NO_SECTION_BEGIN = 4,
  ADDLINE_NO_SECTION_END = 5,
  ADDLINE_LOG_FAILED = 6
};

ADDLINE_API int ADDLINE_CALL AddLineToConfFile(
    const char* confFile, const char* line, const char* logKey,
    const char* sectionBegin, const char* sectionEnd, const char* anchor,
    unsigned char insertAfter, const char* commentMarker, const char* logValue);

#ifdef __cplusplus
}
#endif

#endif /* ADDLINE_H_ */
