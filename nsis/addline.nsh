; addline.nsh: add one line to a configuration file from an NSIS installer,
; and take it out again from the uninstaller.
;
;   !include addline.nsh
;
;   ; Installer: insert LINE into FILE; $0 receives the result code.
;   ${AddLine} FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE $0
;   ; The same with FLAGS, the sum of ADDLINE_* flags (below).
;   ${AddLineEx} FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE FLAGS $0
;
;   ; Uninstaller: remove every line recorded in the change log LOGKEY,
;   ; LOGVALUE; $0 receives the exit status of "addline.exe undo".
;   ${AddLineUndo} LOGKEY LOGVALUE $0
;   ; The same for lines inserted with FLAGS: a record does not hold the
;   ; flags, and undo must look for each line as its insertion did.
;   ${AddLineUndoEx} LOGKEY LOGVALUE FLAGS $0
;
; ${AddLine} and ${AddLineEx} call addline.dll with the arguments in this
; order (see addline.h): FILE and LINE must not be empty; BEGIN, END, ANCHOR
; and COMMENT may be empty; AFTER is 1 to insert after the last anchor line,
; 0 before the first, and nothing else: another literal stops the
; compilation, another value at run time gives the result 1; a change-log
; record is appended to the binary value LOGVALUE under HKLM\LOGKEY when both
; are non-empty (the key must exist). The result code is 0 on success, 1 to
; 6 as listed in addline.h, and -1 when addline.dll or its export could not
; be loaded. $AddLineLastError is 0 after a success and the system error
; (GetLastError) of what failed after every failure: the DLL's own for 1 to
; 6, 87 (ERROR_INVALID_PARAMETER) for an AFTER refused by the macro, and for
; -1 the loader's error (193, ERROR_BAD_EXE_FORMAT, for a file that is no
; DLL), or 127 (ERROR_PROC_NOT_FOUND) when the DLL loads but lacks the export.
;
; A Unicode installer calls AddLineToConfFileW or AddLineToConfFileExW with
; UTF-16 strings ("w"), so that every path and every character of the line
; arrives as written; an ANSI installer calls AddLineToConfFile or
; AddLineToConfFileExA with its ANSI strings ("m"). The calls are cdecl
; ("c"), pop every argument from the stack (so that quotes in a value do no
; harm) and unload the DLL again ("u"). The DLL is 32-bit, so the installer
; must be a 32-bit (x86) one.
;
; The flags, for FLAGS; several are combined at compile time with
;   !define /math MY_FLAGS ${ADDLINE_IGNORE_CASE} | ${ADDLINE_END_OPTIONAL}
; or at run time with IntOp $1 ${ADDLINE_IGNORE_CASE} | ${ADDLINE_ONCE}:
;   ADDLINE_AT_LINE_START  markers and anchor count only at the start of a
;                          line (after spaces and tabs)
;   ADDLINE_IGNORE_CASE    ASCII letters of markers and anchor match either
;                          case
;   ADDLINE_END_OPTIONAL   no END line after BEGIN: the section runs to the end
;                          of the file (the last section of an INI file)
;   ADDLINE_ONCE           a section that holds LINE already is left alone
;                          (result 0, no record): for repair installs
;   ADDLINE_EOL_AUTO       a file of LF lines gets an LF line
;   ADDLINE_LOG_FIRST      a change-log record that cannot be appended gives 6
;                          before the file is touched
;
; Values are passed as NSIS strings, inside backticks. A literal that holds
; a backtick writes it as $\` (and a double quote as $\"), or comes in a
; variable: ${AddLine} $INSTDIR\app.ini `title="caf$\`s"` ... or
; StrCpy $1 `...` and ${AddLine} ... $1 ....
;
; ${AddLineUndo} runs "addline.exe undo": 0 when every recorded line came out,
; 6 when the change log cannot be read (also when nothing was ever recorded
; in it), otherwise the code of the newest record that could not be undone,
; as the tool's manual page lists them (7: its line is no longer where it
; was put), and -1 when addline.exe could not be started. LOGKEY and
; LOGVALUE must not contain a double quote or end in a backslash.
;
; The macros embed what they need in the installer or uninstaller that uses
; them and extract it to $PLUGINSDIR when they run, so nothing of addline
; has to be installed: addline.dll for ${AddLine} and ${AddLineEx},
; addline.exe for ${AddLineUndo}, taken when the script is compiled from
; ADDLINE_DLL and ADDLINE_EXE when these are defined, and otherwise from the
; bin directory beside the directory of this file, as the Windows kit lays
; them out.

!ifndef ADDLINE_NSH_INCLUDED
!define ADDLINE_NSH_INCLUDED

!include LogicLib.nsh

!if ${NSIS_PTR_SIZE} > 4
  !error "addline.dll is 32-bit: build an x86 installer to call it"
!endif

!ifndef ADDLINE_DLL
  !define ADDLINE_DLL "${__FILEDIR__}/../bin/addline.dll"
!endif
!ifndef ADDLINE_EXE
  !define ADDLINE_EXE "${__FILEDIR__}/../bin/addline.exe"
!endif
!if ! /FileExists "${ADDLINE_DLL}"
  !error "addline.dll not found at ${ADDLINE_DLL}: define ADDLINE_DLL (makensis -DADDLINE_DLL=path)"
!endif

!define ADDLINE_AT_LINE_START 1
!define ADDLINE_IGNORE_CASE 2
!define ADDLINE_END_OPTIONAL 4
!define ADDLINE_ONCE 8
!define ADDLINE_EOL_AUTO 16
!define ADDLINE_LOG_FIRST 32
!define ADDLINE_UTF8 64

!define AddLine "!insertmacro _AddLine"
!define AddLineEx "!insertmacro _AddLineEx"
!define AddLineUndo "!insertmacro _AddLineUndo"
!define AddLineUndoEx "!insertmacro _AddLineUndoEx"

!ifdef NSIS_UNICODE
  !define _ADDLINE_TEXT w
  !define _ADDLINE_SUFFIX W
!else
  !define _ADDLINE_TEXT m
  !define _ADDLINE_SUFFIX A
!endif

!macro _AddLine FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE RESULT
  !insertmacro _AddLineCall `${FILE}` `${LINE}` `${LOGKEY}` `${BEGIN}` `${END}` `${ANCHOR}` `${AFTER}` `${COMMENT}` `${LOGVALUE}` "" ${RESULT}
!macroend

!macro _AddLineEx FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE FLAGS RESULT
  !insertmacro _AddLineCall `${FILE}` `${LINE}` `${LOGKEY}` `${BEGIN}` `${END}` `${ANCHOR}` `${AFTER}` `${COMMENT}` `${LOGVALUE}` `${FLAGS}` ${RESULT}
!macroend

; FLAGS empty: the export without flags.
!macro _AddLineCall FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE FLAGS RESULT
  !ifndef _ADDLINE_LAST_ERROR_DECLARED
    !define _ADDLINE_LAST_ERROR_DECLARED
    Var /GLOBAL AddLineLastError
  !endif
  ; A literal AFTER is checked now; one that holds a variable when it runs.
  !searchparse /noerrors `${AFTER}` `$` _ADDLINE_AFTER_VARIABLE
  !ifdef _ADDLINE_AFTER_VARIABLE
    !undef _ADDLINE_AFTER_VARIABLE
  !else if `${AFTER}` != 0
    !if `${AFTER}` != 1
      !error "addline.nsh: AFTER is `${AFTER}`; it must be 0 or 1"
    !endif
  !endif
  ${If} `${AFTER}` S!= 0
  ${AndIf} `${AFTER}` S!= 1
    StrCpy $AddLineLastError 87
    StrCpy ${RESULT} 1
  ${Else}
    InitPluginsDir
    File "/oname=$PLUGINSDIR\addline.dll" "${ADDLINE_DLL}"
    ; Pushed from the last argument to the first: the call pops them in order.
    !if `${FLAGS}` != ``
      Push `${FLAGS}`
    !endif
    Push `${LOGVALUE}`
    Push `${COMMENT}`
    Push `${AFTER}`
    Push `${ANCHOR}`
    Push `${END}`
    Push `${BEGIN}`
    Push `${LOGKEY}`
    Push `${LINE}`
    Push `${FILE}`
    !define _ADDLINE_T ${_ADDLINE_TEXT}
    !if `${FLAGS}` != ``
      System::Call '"$PLUGINSDIR\addline.dll"::AddLineToConfFileEx${_ADDLINE_SUFFIX}(${_ADDLINE_T} s, ${_ADDLINE_T} s, ${_ADDLINE_T} s, ${_ADDLINE_T} s, ${_ADDLINE_T} s, ${_ADDLINE_T} s, i s, ${_ADDLINE_T} s, ${_ADDLINE_T} s, i s) i .s ?cue'
    !else ifdef NSIS_UNICODE
      System::Call '"$PLUGINSDIR\addline.dll"::AddLineToConfFileW(w s, w s, w s, w s, w s, w s, i s, w s, w s) i .s ?cue'
    !else
      System::Call '"$PLUGINSDIR\addline.dll"::AddLineToConfFile(m s, m s, m s, m s, m s, m s, i s, m s, m s) i .s ?cue'
    !endif
    !undef _ADDLINE_T
    Pop $AddLineLastError
    Pop ${RESULT}
    ; The plug-in gives "error" instead of a number when the DLL or its export
    ; cannot be loaded; as a number that would read as success.
    ${If} ${RESULT} == error
      StrCpy ${RESULT} -1
      ; The plug-in keeps no error of its own load: the load is tried again
      ; for it. A DLL that loads lacks the export.
      System::Call 'kernel32::LoadLibrary(t "$PLUGINSDIR\addline.dll") p .s ?e'
      Pop $AddLineLastError
      System::Call 'kernel32::FreeLibrary(p s)'
      ${If} $AddLineLastError = 0
        StrCpy $AddLineLastError 127
      ${EndIf}
    ${ElseIf} ${RESULT} = 0
      StrCpy $AddLineLastError 0
    ${EndIf}
  ${EndIf}
!macroend

!macro _AddLineUndo LOGKEY LOGVALUE RESULT
  !insertmacro _AddLineUndoEx `${LOGKEY}` `${LOGVALUE}` 0 ${RESULT}
!macroend

; FLAGS: those of the insertions, so that undo finds their sections as they
; did. Only the matching flags count; the others are ignored.
!macro _AddLineUndoEx LOGKEY LOGVALUE FLAGS RESULT
  !if ! /FileExists "${ADDLINE_EXE}"
    !error "addline.exe not found at ${ADDLINE_EXE}: define ADDLINE_EXE (makensis -DADDLINE_EXE=path)"
  !endif
  InitPluginsDir
  ; The tool carries the library's code: it needs no DLL beside it.
  File "/oname=$PLUGINSDIR\addline.exe" "${ADDLINE_EXE}"
  Push $R9
  Push $R8
  StrCpy $R9 ""
  IntOp $R8 ${FLAGS} & ${ADDLINE_AT_LINE_START}
  StrCmp $R8 0 +2
    StrCpy $R9 "$R9 --at-line-start"
  IntOp $R8 ${FLAGS} & ${ADDLINE_IGNORE_CASE}
  StrCmp $R8 0 +2
    StrCpy $R9 "$R9 --ignore-case"
  IntOp $R8 ${FLAGS} & ${ADDLINE_END_OPTIONAL}
  StrCmp $R8 0 +2
    StrCpy $R9 "$R9 --end-optional"
  IntOp $R8 ${FLAGS} & ${ADDLINE_EOL_AUTO}
  StrCmp $R8 0 +3
    StrCpy $R9 "$R9 --eol auto"
    Goto +2
    StrCpy $R9 "$R9 --eol crlf"
  ClearErrors
  ExecWait `"$PLUGINSDIR\addline.exe" undo$R9 --log-key "${LOGKEY}" --log-value "${LOGVALUE}"` $R8
  ${If} ${Errors}
    StrCpy $R8 -1
  ${EndIf}
  ; The exit status under the saved registers, which come back first.
  Push $R8
  Exch 2
  Pop $R9
  Pop $R8
  Pop ${RESULT}
!macroend

!endif
