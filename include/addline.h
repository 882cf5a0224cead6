/*
 * addline: insert one line of text into a CR LF text configuration file.
 *
 * Contract of the exported functions: AddLineToConfFile and
 * AddLineToConfFileExA everywhere, AddLineToConfFileW and
 * AddLineToConfFileExW on Windows. The Ex forms take the nine arguments of
 * AddLineToConfFile and a tenth, flags; the W forms take UTF-16 strings
 * (below). What is said of AddLineToConfFile holds for all four unless a
 * paragraph says otherwise.
 *
 * Calling convention
 *   C linkage. On 32-bit Windows the functions are cdecl and exported from
 *   addline.dll undecorated by name, AddLineToConfFile also as ordinal 1:
 *   the caller pushes the arguments from the last to the first, each in one
 *   32-bit slot, and removes them after the return. Elsewhere it is the
 *   platform's C convention. Of the insertAfter slot only the lowest byte is
 *   read. AddLineToConfFile takes 0 as false and any other value as true
 *   (the 32-bit value 256 counts as false); the Ex and W forms take 0 and 1
 *   only and fail with ADDLINE_BAD_ARGUMENT for any other byte, so that a
 *   script's "true" or -1 is an error instead of a guess.
 *
 * Strings
 *   Every string of AddLineToConfFile and AddLineToConfFileExA is a
 *   NUL-terminated byte string in the system's ANSI code page; every string
 *   of the W forms a NUL-terminated UTF-16 string (wchar_t), which must be
 *   well-formed: a lone surrogate fails the call with ADDLINE_BAD_ARGUMENT.
 *   Strings are read only during the call; nothing keeps a pointer to one.
 *   A string is empty when its first character is NUL. confFile and line
 *   must be non-null and non-empty, and line holds no CR and no LF (a line
 *   with either fails with ADDLINE_BAD_ARGUMENT); logKey, logValue and
 *   commentMarker must be non-null and may be empty; sectionBegin,
 *   sectionEnd and anchor may be null, which is taken as empty. A
 *   change-log record is appended only when logKey and logValue are both
 *   non-empty.
 *
 * Encodings
 *   The file's encoding is decided by its first bytes: EF BB BF is UTF-8,
 *   FF FE UTF-16LE and FE FF UTF-16BE (the byte-order marks that Notepad
 *   and PowerShell write). A file without a mark is in the ANSI code page,
 *   and its bytes are compared and inserted as they are; with ADDLINE_UTF8
 *   it is UTF-8 instead, and the strings are converted into UTF-8 as for a
 *   file with the UTF-8 mark (no mark is added). In a file with a
 *   mark, line, the markers, the anchor and commentMarker are converted from
 *   the ANSI code page into the file's encoding by the system's converters
 *   before any search, strictly: a string that is no valid text in the ANSI
 *   code page, or that holds a character the file's encoding cannot hold,
 *   gives ADDLINE_BAD_ARGUMENT with ERROR_NO_UNICODE_TRANSLATION (EILSEQ
 *   elsewhere) as the last error, and nothing is written; no best-fit or
 *   replacement character is ever written. The mark stays the file's first
 *   bytes: the start of the file, and of a section that starts there, is
 *   behind it. In a UTF-16 file every search and every line break works in
 *   16-bit code units, and the line goes in as UTF-16; a UTF-16 file of odd
 *   length keeps its last byte, half a unit that nothing matches, as its
 *   last byte, the line going in front of it. The change-log record holds
 *   the strings as they were passed.
 *
 *   The W forms' line, markers, anchor and commentMarker are text of any
 *   character: they are converted into the file's encoding, a file without
 *   a mark included (its ANSI code page), by the same strict rule. A line
 *   with a character that the ANSI code page lacks gives
 *   ADDLINE_BAD_ARGUMENT with ERROR_NO_UNICODE_TRANSLATION for such a file
 *   and nothing is written; into a UTF-8 or UTF-16 file it is written as it
 *   is.
 *
 * Paths and registry names (Windows)
 *   confFile, logKey and logValue reach the system's wide (UTF-16) calls:
 *   those of the W forms as they are, those of the byte-string forms
 *   converted from the ANSI code page, strictly (a byte sequence that is no
 *   ANSI text gives ADDLINE_BAD_ARGUMENT with ERROR_NO_UNICODE_TRANSLATION).
 *   A path may be longer than MAX_PATH, with or without the \\?\ prefix;
 *   the temporary file beside it is made the same way.
 *   A caller that acts as an administrator (the Administrators group
 *   enabled in its token, or SYSTEM) follows no reparse point on the path
 *   (a symbolic link, a junction, a mount point) that anyone else could
 *   have made or changed: each component is looked at before anything
 *   behind it is opened, and such a reparse point fails the call with
 *   ADDLINE_READ_FAILED and ERROR_STOPPED_ON_SYMLINK (681), nothing opened
 *   behind it. One that only SYSTEM, the Administrators group and
 *   TrustedInstaller may change, in a directory whose entries only they
 *   may remove, is followed, and its target is looked at the same way.
 *
 * The change-log record
 *   AddLineToConfFile, and AddLineToConfFileExA without flags that change
 *   how the file is read, record five counted strings (a 32-bit
 *   little-endian byte count and the bytes): confFile, line, sectionBegin,
 *   sectionEnd, commentMarker, as the caller passed them in the ANSI code
 *   page. The W forms always, and the Ex forms with such flags, record the
 *   tagged form instead: the mark FE FF FF FF, the record's size, the
 *   flags, the code page of the strings (UTF-8 for the W forms) and of a
 *   file without a byte-order mark, the five strings and the anchor, so that
 *   undo finds the line with the same choices and the same characters even
 *   after the ANSI code page changed. Read as a count, the mark is larger
 *   than any registry value, so a reader that knows only the counted strings
 *   finds the change log undecodable there and never takes the bytes for
 *   another path; "addline log" and "addline undo" read every form
 *   (docs/change-log.md).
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
 *   CR LF. Every success lengthens the file by the line's length and one
 *   line break.
 *   Line breaks: a file that holds an LF and no CR LF has LF lines: markers
 *   are searched by those lines, and the line goes in with an LF where the
 *   rule above says CR LF. In every other file (one with a CR LF, or with
 *   no line break at all) only CR LF ends a line, unless ADDLINE_EOL_AUTO
 *   says otherwise; a lone CR or LF is then an ordinary byte.
 *   A NUL byte (a NUL unit in UTF-16) ends what the searches see, but never
 *   moves the line into another section: a begin marker on the line of the
 *   file's first NUL starts the section behind the first line break behind
 *   the NUL, and a section that runs to the end of the file only because no
 *   end marker is seen in front of a NUL (ADDLINE_END_OPTIONAL) ends in
 *   front of the line that holds the NUL.
 *   Every marker search skips occurrences that commentMarker comments out:
 *   an occurrence is live when no commentMarker occurrence stands in front
 *   of it on its own line.
 *
 * Flags (the Ex forms)
 *   flags is 0 or the sum of the ADDLINE_* flags below; 0 is the behaviour
 *   of AddLineToConfFile. A bit that no flag names fails the call with
 *   ADDLINE_BAD_ARGUMENT.
 *   ADDLINE_AT_LINE_START  markers and anchor count only where they start a
 *                          line, after spaces and tabs: "[General]" inside
 *                          "text=see [General] below" is not the section.
 *   ADDLINE_IGNORE_CASE    ASCII letters of markers and anchor match either
 *                          case, as INI lookups do; other characters match
 *                          exactly.
 *   ADDLINE_END_OPTIONAL   when no line holding sectionEnd follows the
 *                          section start, the section runs to the end of the
 *                          file instead of giving ADDLINE_NO_SECTION_END: one
 *                          end marker ("[") serves every section of an INI
 *                          file, the last one included.
 *   ADDLINE_ONCE           a section that already holds the line as a whole
 *                          live line is left as it is: the result is
 *                          ADDLINE_OK, nothing is written and no change-log
 *                          record is appended (a repair install adds no
 *                          second copy).
 *   ADDLINE_EOL_AUTO       also a file that mixes LF and CR LF lines has
 *                          lines ending at every LF (a CR in front belongs
 *                          to the line break), and the new line gets the
 *                          line break of the line it follows (of the next
 *                          one when it goes first); without the flag such a
 *                          file has CR LF lines. A file of LF lines alone has
 *                          LF lines either way.
 *   ADDLINE_LOG_FIRST      when a change-log record is asked for, the call
 *                          makes sure that it can be appended before the
 *                          file is touched. Every logged call now does so
 *                          (see ADDLINE_LOG_FAILED); the flag is accepted
 *                          and changes nothing.
 *   ADDLINE_UTF8           a file without a byte-order mark is UTF-8 (see
 *                          Encodings); a file with a mark keeps the mark's
 *                          encoding.
 *
 * Result codes, and the thread's last error that each failure leaves
 * (errno, and GetLastError on Windows; it is never left 0 on a failure)
 *   ADDLINE_OK               0  the file holds the new content and, when
 *                               logging was asked for, the change log one
 *                               more record. The last error is unspecified.
 *   ADDLINE_BAD_ARGUMENT     1  an argument test failed, or a string has no
 *                               exact equivalent in the file's encoding
 *                               (see Encodings); nothing was written.
 *                               ERROR_INVALID_PARAMETER / EINVAL, or for a
 *                               string without an equivalent
 *                               ERROR_NO_UNICODE_TRANSLATION / EILSEQ.
 *   ADDLINE_READ_FAILED      2  the file could not be opened or read whole
 *                               (another program kept it open for writing
 *                               beyond the wait, see Concurrency; a reparse
 *                               point on an administrator's path, see
 *                               Paths), or another call holds it ("in
 *                               use"), or it was changed by another program
 *                               during the call (ESTALE; ERROR_FILE_INVALID
 *                               on Windows); or, on POSIX, a step of
 *                               confFile's path is not safe to follow
 *                               (ENOLINK: a directory or
 *                               link of a user other than root and the
 *                               caller leads to what that user does not
 *                               own; the path is walked one component at a
 *                               time and looked up only once). Nothing was
 *                               replaced or written, and the file holds
 *                               what the other program left. The error of
 *                               the operation that failed
 *                               (ERROR_FILE_NOT_FOUND / ENOENT for a missing
 *                               file, ...).
 *   ADDLINE_WRITE_FAILED     3  the new content could not be made or put in
 *                               place (the caller may not write the file,
 *                               by the system's access rules: root may
 *                               write a file without write bits on POSIX);
 *                               the file keeps its old content, the call's
 *                               temporary file (confFile + ".temp", or
 *                               another name beside it when that one is
 *                               taken) is gone and no change-log record was
 *                               written. The error of the operation that
 *                               failed. One exception, with its own error
 *                               (ENOTRECOVERABLE; ERROR_REQUEST_ABORTED):
 *                               the new content went in, and another
 *                               program that came to wait to write the file
 *                               in that moment could not be given the old
 *                               file back, so its write goes to the old
 *                               file; the record, when asked for, is
 *                               appended.
 *   ADDLINE_NO_SECTION_BEGIN 4  sectionBegin is not in the file; nothing was
 *                               written. ERROR_NOT_FOUND / ENOENT.
 *   ADDLINE_NO_SECTION_END   5  sectionEnd does not follow the section start;
 *                               nothing was written. ERROR_NOT_FOUND /
 *                               ENOENT.
 *   ADDLINE_LOG_FAILED       6  the change-log record could not be appended;
 *                               the change log is as before. The record is
 *                               prepared (the value read, checked and its
 *                               new content written where nobody sees it)
 *                               before the file is replaced, so nearly
 *                               every such failure leaves the file as it
 *                               was too; only the final step after the
 *                               replacement (a rename on POSIX, the
 *                               registry's set on Windows) can fail with the
 *                               file holding the new content. The error of
 *                               the operation that failed
 *                               (ERROR_FILE_NOT_FOUND / ENOENT for a missing
 *                               key).
 *
 * Concurrency
 *   A call runs on the caller's thread and keeps no state. From before it
 *   loads the file until its replacement is done, a call holds the file:
 *   another call on the same file, in any thread or process, fails at once
 *   with ADDLINE_READ_FAILED and the system's "in use" error (EBUSY;
 *   ERROR_SHARING_VIOLATION on Windows) and changes nothing, and may be
 *   tried again. Appends to one change log follow one another: a call waits
 *   a bounded time (10 seconds) for another call's append, and then fails
 *   with ADDLINE_LOG_FAILED, the file as it was; only those who may write
 *   the change log can hold it. Every call that returns ADDLINE_OK has its
 *   line in the file and its record in the log.
 *
 *   Other programs (Windows): one that only reads the file and shares it
 *   (a virus scanner, an indexer, the application itself) does not keep a
 *   call from its work, and reads the old content whole through its handle.
 *   While a call holds the file no other program can open it for writing;
 *   one that already has it open so, or has it open without sharing
 *   reading, is waited for, at most 2 seconds, and then the call fails with
 *   ADDLINE_READ_FAILED and ERROR_SHARING_VIOLATION. One that has it open
 *   without sharing its deletion (as the C runtime's fopen opens it) keeps
 *   the replacement off and is waited for likewise, and then the call fails
 *   with ADDLINE_WRITE_FAILED and ERROR_SHARING_VIOLATION. The waits try
 *   again after 1, 2, 4, ... ms, at most 64 ms apart. A write that another
 *   program completed is never lost, whatever the call returns. Where the
 *   system replaces no file that is open (Windows before 10 1607, volumes
 *   other than NTFS, Wine), a write that comes in the moment of the
 *   replacement makes the call put the old file, with that write, back
 *   (ADDLINE_READ_FAILED, ERROR_FILE_INVALID), and for the moment of a
 *   replacement under a reader that keeps the file open, or of such a
 *   putting back, the file's name leads to no file: a program that opens
 *   it then gets ERROR_FILE_NOT_FOUND.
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

/* The flags of the Ex forms. */
#define ADDLINE_AT_LINE_START 0x01u
#define ADDLINE_IGNORE_CASE 0x02u
#define ADDLINE_END_OPTIONAL 0x04u
#define ADDLINE_ONCE 0x08u
#define ADDLINE_EOL_AUTO 0x10u
#define ADDLINE_LOG_FIRST 0x20u
#define ADDLINE_UTF8 0x40u

ADDLINE_API int ADDLINE_CALL AddLineToConfFileExA(
    const char* confFile, const char* line, const char* logKey,
    const char* sectionBegin, const char* sectionEnd, const char* anchor,
    unsigned char insertAfter, const char* commentMarker, const char* logValue,
    unsigned int flags);

#if defined(_WIN32)
#include <stddef.h> /* wchar_t in C */

ADDLINE_API int ADDLINE_CALL AddLineToConfFileW(
    const wchar_t* confFile, const wchar_t* line, const wchar_t* logKey,
    const wchar_t* sectionBegin, const wchar_t* sectionEnd,
    const wchar_t* anchor, unsigned char insertAfter,
    const wchar_t* commentMarker, const wchar_t* logValue);

ADDLINE_API int ADDLINE_CALL AddLineToConfFileExW(
    const wchar_t* confFile, const wchar_t* line, const wchar_t* logKey,
    const wchar_t* sectionBegin, const wchar_t* sectionEnd,
    const wchar_t* anchor, unsigned char insertAfter,
    const wchar_t* commentMarker, const wchar_t* logValue, unsigned int flags);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ADDLINE_H_ */
