; An ANSI installer, run in code page 932, that inserts a line with
; ${AddLine} and takes it out again with ${AddLineRemove}; the line and the
; section begin marker end in a character whose second byte is that of a
; backslash. STRINGS holds the line and the marker, one per CR LF line, in
; the code page's bytes; RESULTS gets "name result errors message" per call.
; PATHS is an include that defines CONF_FILE, STRINGS and RESULTS.
Unicode false
RequestExecutionLevel admin
OutFile "${OUTFILE}"
!include "${PATHS}"
!include "${ADDLINE_NSIS_DIR}/addline.nsh"

!macro Result NAME
  ${If} ${Errors}
    FileWrite $9 "${NAME} $0 errors $AddLineMessage$\r$\n"
  ${Else}
    FileWrite $9 "${NAME} $0 clear $AddLineMessage$\r$\n"
  ${EndIf}
!macroend

Section
  FileOpen $9 "${STRINGS}" r
  FileRead $9 $1
  FileRead $9 $2
  FileClose $9
  StrCpy $1 $1 -2
  StrCpy $2 $2 -2
  FileOpen $9 "${RESULTS}" w
  ${AddLine} "${CONF_FILE}" $1 "" $2 "" "" 1 ";" "" $0
  !insertmacro Result insert
  ${AddLineRemove} "${CONF_FILE}" $1 $2 "" ";" 0 $0
  !insertmacro Result remove
  FileClose $9
SectionEnd
