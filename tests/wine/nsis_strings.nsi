; A Unicode installer that hands ${AddLine} a line with both kinds of quote
; and a character outside ASCII (e with acute accent, byte E9 in code page
; 1252): the include must pass it as the ANSI bytes of the system code page.
; Its exit code is the result code.
Unicode true
RequestExecutionLevel admin
OutFile "${OUTFILE}"
!include "${ADDLINE_NSIS_DIR}/addline.nsh"

Section
  ${AddLine} "${CONF_FILE}" `title="caf${U+00E9}'s"` "" "[General]" "[" "" 1 ";" "" $0
  SetErrorLevel $0
SectionEnd
