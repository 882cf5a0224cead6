; A Unicode installer that inserts a line with characters beyond any ANSI
; code page into a UTF-8 file whose path has them too and is longer than
; MAX_PATH, with flags, and an uninstaller that takes it out again. Both
; write what the macros gave to RESULTS, one "name result error" per line;
; their exit code is the insertion's or the undo's result. PATHS is an
; include (UTF-8 with a mark) that defines CONF_FILE and RESULTS.
Unicode true
RequestExecutionLevel admin
OutFile "${OUTFILE}"
!include "${PATHS}"
!include "${ADDLINE_NSIS_DIR}/addline.nsh"

!define LOG_KEY "Software\addline wide test"
!define /math FLAGS ${ADDLINE_AT_LINE_START} | ${ADDLINE_END_OPTIONAL}
!define /math FLAGS_FIRST ${FLAGS} | ${ADDLINE_LOG_FIRST}

Section
  WriteRegStr HKLM "${LOG_KEY}" "Installed" "1"
  FileOpen $9 "${RESULTS}" w
  ; AFTER in a variable that is not 0 or 1: refused before the DLL is asked.
  StrCpy $1 true
  ${AddLine} "${CONF_FILE}" "x=1" "" "" "" "" $1 ";" "" $0
  FileWrite $9 "after-true $0 $AddLineLastError$\r$\n"
  ; A missing log key with ADDLINE_LOG_FIRST: 6, and the file untouched.
  ${AddLineEx} "${CONF_FILE}" "x=1" "Software\addline wide test\none" "[General]" "[" "" 1 ";" "ChangeLog" ${FLAGS_FIRST} $0
  FileWrite $9 "log-first $0 $AddLineLastError$\r$\n"
  ${AddLineEx} "${CONF_FILE}" "user=${U+5F20}${U+4E09} ${U+0141}ukasz caf${U+00E9}" "${LOG_KEY}" "[General]" "[" "" 1 ";" "ChangeLog" ${FLAGS_FIRST} $0
  FileWrite $9 "insert $0 $AddLineLastError$\r$\n"
  FileClose $9
  WriteUninstaller "${UNINSTALLER}"
  SetErrorLevel $0
SectionEnd

Section "Uninstall"
  ${AddLineUndoEx} "${LOG_KEY}" "ChangeLog" ${FLAGS} $0
  DeleteRegKey HKLM "${LOG_KEY}"
  SetErrorLevel $0
SectionEnd
