; Every macro of addline.nsh with each of its arguments in a register, all
; twenty registers taken in turn, and the result in one of its arguments'
; registers: after each call RESULTS gets one line with the call's name, its
; result, the error flag, $AddLineMessage and the twenty registers, so that
; the test sees that the macros read every argument before they changed
; anything and changed no register but the result's. PATHS defines CONF_FILE
; and RESULTS.
Unicode true
RequestExecutionLevel admin
OutFile "${OUTFILE}"
!include "${PATHS}"
!include "${ADDLINE_NSIS_DIR}/addline.nsh"

!define LOG_KEY "Software\addline registers test"
!define /math FLAGS_A ${ADDLINE_AT_LINE_START} | ${ADDLINE_LOG_FIRST}

Var /GLOBAL results
Var /GLOBAL flag

!macro Markers
  StrCpy $0 v0
  StrCpy $1 v1
  StrCpy $2 v2
  StrCpy $3 v3
  StrCpy $4 v4
  StrCpy $5 v5
  StrCpy $6 v6
  StrCpy $7 v7
  StrCpy $8 v8
  StrCpy $9 v9
  StrCpy $R0 r0
  StrCpy $R1 r1
  StrCpy $R2 r2
  StrCpy $R3 r3
  StrCpy $R4 r4
  StrCpy $R5 r5
  StrCpy $R6 r6
  StrCpy $R7 r7
  StrCpy $R8 r8
  StrCpy $R9 r9
!macroend

!macro Report NAME RESULT
  StrCpy $flag clear
  ${If} ${Errors}
    StrCpy $flag errors
  ${EndIf}
  FileWrite $results "${NAME}|${RESULT}|$flag|$AddLineMessage|$0|$1|$2|$3|$4|$5|$6|$7|$8|$9|$R0|$R1|$R2|$R3|$R4|$R5|$R6|$R7|$R8|$R9$\r$\n"
!macroend

Section
  WriteRegStr HKLM "${LOG_KEY}" "Installed" "1"
  FileOpen $results "${RESULTS}" w

  ; Every argument in $R0-$R9, the result in FLAGS' register.
  !insertmacro Markers
  StrCpy $R0 "${CONF_FILE}"
  StrCpy $R1 "port2=9090"
  StrCpy $R2 "${LOG_KEY}"
  StrCpy $R3 "[General]"
  StrCpy $R4 "["
  StrCpy $R5 "port="
  StrCpy $R6 1
  StrCpy $R7 ";"
  StrCpy $R8 "ChangeLog"
  StrCpy $R9 ${FLAGS_A}
  SetErrors
  ${AddLineEx} $R0 $R1 $R2 $R3 $R4 $R5 $R6 $R7 $R8 $R9 $R9
  !insertmacro Report AddLineEx $R9

  ; Every argument in $0-$8, the result in FILE's register; a section that
  ; is not there.
  !insertmacro Markers
  StrCpy $0 "${CONF_FILE}"
  StrCpy $1 "x=1"
  StrCpy $2 ""
  StrCpy $3 "[Missing]"
  StrCpy $4 ""
  StrCpy $5 ""
  StrCpy $6 0
  StrCpy $7 ";"
  StrCpy $8 ""
  ${AddLine} $0 $1 $2 $3 $4 $5 $6 $7 $8 $0
  !insertmacro Report AddLine $0

  ; A record that cannot be appended (its key is missing): 6, and the file
  ; stays as it was. The line then goes in without a change log, and
  ; ${AddLineRemove} takes it out again. The line holds quotes and
  ; backslashes, also in front of a quote and at its end.
  !insertmacro Markers
  StrCpy $1 `say="hi \"there\"" C:\dir\`
  ${AddLineEx} "${CONF_FILE}" $1 "${LOG_KEY}\missing" "[Paths]" "[" "" 1 ";" "ChangeLog" ${ADDLINE_END_OPTIONAL} $2
  !insertmacro Report AddLineEx6 $2
  ${AddLineEx} "${CONF_FILE}" `say="hi \"there\"" C:\dir\` "" "[Paths]" "[" "" 1 ";" "" ${ADDLINE_END_OPTIONAL} $2
  !insertmacro Markers
  StrCpy $R3 "${CONF_FILE}"
  StrCpy $R4 `say="hi \"there\"" C:\dir\`
  StrCpy $R5 "[Paths]"
  StrCpy $R6 "["
  StrCpy $R7 ";"
  StrCpy $R8 ${ADDLINE_END_OPTIONAL}
  ${AddLineRemove} $R3 $R4 $R5 $R6 $R7 $R8 $R3
  !insertmacro Report AddLineRemove $R3

  ; Not there any more: 7, with the tool's reason.
  !insertmacro Markers
  ${AddLineRemove} "${CONF_FILE}" `say="hi \"there\"" C:\dir\` "[Paths]" "[" ";" ${ADDLINE_END_OPTIONAL} $R0
  !insertmacro Report AddLineRemove7 $R0

  ; The key in $R9 and the value in $R8, where undo used to keep its own.
  !insertmacro Markers
  StrCpy $R9 "${LOG_KEY}"
  StrCpy $R8 "ChangeLog"
  StrCpy $R7 0
  ${AddLineUndoEx} $R9 $R8 $R7 $R9
  !insertmacro Report AddLineUndoEx $R9

  ; Nothing recorded any more: 6, with the tool's reason.
  !insertmacro Markers
  StrCpy $9 "${LOG_KEY}"
  StrCpy $8 "Nothing"
  ${AddLineUndo} $9 $8 $9
  !insertmacro Report AddLineUndo $9

  FileClose $results
  DeleteRegKey HKLM "${LOG_KEY}"
SectionEnd
