; addline.nsh: add one line to a configuration file from an NSIS installer,
; and take it out again.
;
;   !include addline.nsh
;
;   ; Insert LINE into FILE; $0 receives the result code.
;   ${AddLine} FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE $0
;   ; The same with FLAGS, the sum of ADDLINE_* flags (below).
;   ${AddLineEx} FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE FLAGS $0
;
;   ; Take one inserted line out of FILE again (after a 6, say): the last
;   ; copy of LINE in its section, found with the insertion's markers and
;   ; FLAGS; $0 receives the exit status of "addline.exe remove".
;   ${AddLineRemove} FILE LINE BEGIN END COMMENT FLAGS $0
;
;   ; Uninstaller: remove every line recorded in the change log LOGKEY,
;   ; LOGVALUE; $0 receives the exit status of "addline.exe undo".
;   ${AddLineUndo} LOGKEY LOGVALUE $0
;   ; The same for records that an earlier version wrote, which do not hold
;   ; the insertion's flags: undo looks for their lines with FLAGS. Records
;   ; of this version hold their flags, and ${AddLineUndo} is enough.
;   ${AddLineUndoEx} LOGKEY LOGVALUE FLAGS $0
;
; Every macro reads all its arguments before it changes anything, and changes
; no register but the one it gives its result in: any argument may be in any
; of $0-$9 and $R0-$R9, the result's register included. After every macro:
;   - the error flag is set when it failed (a result other than 0) and clear
;     when it succeeded, so that ${If} ${Errors} or IfErrors tell;
;   - $AddLineMessage is empty after a success and says what failed
;     otherwise, in English, with the result;
;   - $AddLineLastError is 0 after a success and the system error
;     (GetLastError) of what failed after a failure of ${AddLine} or
;     ${AddLineEx}: the DLL's own for 1 to 6, 87 (ERROR_INVALID_PARAMETER)
;     for an AFTER refused by the macro, and for -1 the loader's error (193,
;     ERROR_BAD_EXE_FORMAT, for a file that is no DLL), or 127
;     (ERROR_PROC_NOT_FOUND) when the DLL loads but lacks the export; after
;     the other macros it is 0, as the tool's exit status says it all.
;
; ${AddLine} and ${AddLineEx} call addline.dll with the arguments in this
; order (see addline.h): FILE and LINE must not be empty; BEGIN, END, ANCHOR
; and COMMENT may be empty; AFTER is 1 to insert after the last anchor line,
; 0 before the first, and nothing else: another literal stops the
; compilation, another value at run time gives the result 1; a change-log
; record is appended to the binary value LOGVALUE under HKLM\LOGKEY when both
; are non-empty (the key must exist). The result code is 0 on success, 1 to
; 6 as listed in addline.h, and -1 when addline.dll or its export could not
; be loaded.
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
; ${AddLineRemove} and ${AddLineUndoEx} take the flags that change how the
; file is read (the first three, ADDLINE_EOL_AUTO and ADDLINE_UTF8 where
; addline.h has it) and pass over the others.
;
; Values are passed as NSIS strings, inside backticks. A literal that holds
; a backtick writes it as $\` (and a double quote as $\"), or comes in a
; variable: ${AddLine} $INSTDIR\app.ini `title="caf$\`s"` ... or
; StrCpy $1 `...` and ${AddLine} ... $1 ....
;
; ${AddLineRemove}, ${AddLineUndo} and ${AddLineUndoEx} run addline.exe
; without a console window (nsExec); what it prints (one line per record that
; could not be undone, and why) goes to the installer's log (DetailPrint),
; and its first line into $AddLineMessage (of the output, the first
; NSIS_MAX_STRLEN characters are kept, 1024 in the common build).
; Their result is the tool's exit status: 0 when every line came out; for
; undo 6 when the change log cannot be read (also when nothing was ever
; recorded in it), otherwise the code of the newest record that could not be
; undone; for remove the code of the removal; as the tool's manual page
; lists them (7: the line is no longer where it was put); and -1 when
; addline.exe could not be started. The tool prints UTF-8, which nsExec shows
; as the ANSI code page reads it: a name beyond ASCII may look garbled in the
; log, the change itself is exact.
;
; The macros embed what they need in the installer or uninstaller that uses
; them and extract it to $PLUGINSDIR when they run, so nothing of addline
; has to be installed: addline.dll for ${AddLine} and ${AddLineEx},
; addline.exe for the others, taken when the script is compiled from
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
!define AddLineRemove "!insertmacro _AddLineRemove"
!define AddLineUndo "!insertmacro _AddLineUndo"
!define AddLineUndoEx "!insertmacro _AddLineUndoEx"

!ifdef NSIS_UNICODE
  !define _ADDLINE_TEXT w
  !define _ADDLINE_SUFFIX W
!else
  !define _ADDLINE_TEXT m
  !define _ADDLINE_SUFFIX A
!endif

; The variables of the macros: what they give back, and their own working
; storage, so that no register is touched.
!macro _AddLineVariables
  !ifndef _ADDLINE_VARIABLES_DECLARED
    !define _ADDLINE_VARIABLES_DECLARED
    Var /GLOBAL AddLineLastError
    Var /GLOBAL AddLineMessage
    Var /GLOBAL _AddLineResult
    Var /GLOBAL _AddLineCommand
    Var /GLOBAL _AddLineFlags
    Var /GLOBAL _AddLineText
    Var /GLOBAL _AddLineChar
    Var /GLOBAL _AddLineIndex
    Var /GLOBAL _AddLineSlashes
    Var /GLOBAL _AddLineLine
    Var /GLOBAL _AddLineFirst
  !endif
!macroend

; $AddLineMessage for the result $_AddLineResult of WHAT ("addline.dll" or
; "addline.exe remove", ...).
!macro _AddLineMessageOf WHAT
  ${Select} $_AddLineResult
    ${Case} 0
      StrCpy $AddLineMessage ""
    ${Case} 1
      StrCpy $AddLineMessage "an argument is refused, or a string has no form in the file's encoding"
    ${Case} 2
      StrCpy $AddLineMessage "the file could not be read, is in use or was changed meanwhile"
    ${Case} 3
      StrCpy $AddLineMessage "the file could not be replaced; it keeps its content"
    ${Case} 4
      StrCpy $AddLineMessage "the section begin marker is not in the file"
    ${Case} 5
      StrCpy $AddLineMessage "no section end marker follows the section begin"
    ${Case} 6
      StrCpy $AddLineMessage "the change log could not be read or written"
    ${Case} 7
      StrCpy $AddLineMessage "the line is no longer where it was put"
    ${Case} 8
      StrCpy $AddLineMessage "the change log cannot be decoded"
    ${Case} -1
      StrCpy $AddLineMessage "it could not be loaded or started"
    ${CaseElse}
      StrCpy $AddLineMessage "see the tool's manual page"
  ${EndSelect}
  ${If} $_AddLineResult != 0
    StrCpy $AddLineMessage "${WHAT} gave $_AddLineResult: $AddLineMessage"
    SetErrors
  ${Else}
    ClearErrors
  ${EndIf}
!macroend

!macro _AddLine FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE RESULT
  !insertmacro _AddLineCall `${FILE}` `${LINE}` `${LOGKEY}` `${BEGIN}` `${END}` `${ANCHOR}` `${AFTER}` `${COMMENT}` `${LOGVALUE}` "" ${RESULT}
!macroend

!macro _AddLineEx FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE FLAGS RESULT
  !insertmacro _AddLineCall `${FILE}` `${LINE}` `${LOGKEY}` `${BEGIN}` `${END}` `${ANCHOR}` `${AFTER}` `${COMMENT}` `${LOGVALUE}` `${FLAGS}` ${RESULT}
!macroend

; FLAGS empty: the export without flags. The arguments go onto the stack
; before anything else happens, and the call takes them from there.
!macro _AddLineCall FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE FLAGS RESULT
  !insertmacro _AddLineVariables
  ; A literal AFTER is checked now; one that holds a variable when it runs.
  !searchparse /noerrors `${AFTER}` `$` _ADDLINE_AFTER_VARIABLE
  !ifdef _ADDLINE_AFTER_VARIABLE
    !undef _ADDLINE_AFTER_VARIABLE
  !else if `${AFTER}` != 0
    !if `${AFTER}` != 1
      !error "addline.nsh: AFTER is `${AFTER}`; it must be 0 or 1"
    !endif
  !endif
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
  StrCpy $_AddLineText `${AFTER}`
  ${If} $_AddLineText S!= 0
  ${AndIf} $_AddLineText S!= 1
    !if `${FLAGS}` != ``
      Pop $_AddLineText
    !endif
    !insertmacro _AddLineDrop 9
    StrCpy $AddLineLastError 87
    StrCpy $_AddLineResult 1
  ${Else}
    InitPluginsDir
    File "/oname=$PLUGINSDIR\addline.dll" "${ADDLINE_DLL}"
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
    Pop $_AddLineResult
    ; The plug-in gives "error" instead of a number when the DLL or its export
    ; cannot be loaded; as a number that would read as success.
    ${If} $_AddLineResult == error
      StrCpy $_AddLineResult -1
      ; The plug-in keeps no error of its own load: the load is tried again
      ; for it. A DLL that loads lacks the export.
      System::Call 'kernel32::LoadLibrary(t "$PLUGINSDIR\addline.dll") p .s ?e'
      Pop $AddLineLastError
      System::Call 'kernel32::FreeLibrary(p s)'
      ${If} $AddLineLastError = 0
        StrCpy $AddLineLastError 127
      ${EndIf}
    ${ElseIf} $_AddLineResult = 0
      StrCpy $AddLineLastError 0
    ${EndIf}
  ${EndIf}
  !insertmacro _AddLineMessageOf "addline.dll"
  ${If} $_AddLineResult != 0
    StrCpy $AddLineMessage "$AddLineMessage (system error $AddLineLastError)"
  ${EndIf}
  StrCpy ${RESULT} $_AddLineResult
!macroend

; Drops COUNT entries from the stack.
!macro _AddLineDrop COUNT
  StrCpy $_AddLineIndex 0
  ${DoWhile} $_AddLineIndex < ${COUNT}
    Pop $_AddLineText
    IntOp $_AddLineIndex $_AddLineIndex + 1
  ${Loop}
!macroend

; Appends to $_AddLineCommand a space and $_AddLineText as one argument of a
; command line, quoted as CommandLineToArgvW and the C run time read it back
; whole: in double quotes, a double quote as \", and the backslashes in front
; of one, or of the closing quote, doubled.
!macro _AddLineAppendArgument
  StrCpy $_AddLineCommand '$_AddLineCommand "'
  StrCpy $_AddLineIndex 0
  StrCpy $_AddLineSlashes ""
  ${Do}
    StrCpy $_AddLineChar $_AddLineText 1 $_AddLineIndex
    ${If} $_AddLineChar == ""
      ${ExitDo}
    ${EndIf}
    IntOp $_AddLineIndex $_AddLineIndex + 1
    ${If} $_AddLineChar == "\"
      StrCpy $_AddLineSlashes "$_AddLineSlashes\"
    ${ElseIf} $_AddLineChar == '"'
      StrCpy $_AddLineCommand '$_AddLineCommand$_AddLineSlashes$_AddLineSlashes\"'
      StrCpy $_AddLineSlashes ""
    ${Else}
      StrCpy $_AddLineCommand "$_AddLineCommand$_AddLineSlashes$_AddLineChar"
      StrCpy $_AddLineSlashes ""
    ${EndIf}
  ${Loop}
  StrCpy $_AddLineCommand '$_AddLineCommand$_AddLineSlashes$_AddLineSlashes"'
!macroend

; Appends to $_AddLineCommand the options of the tool for the flags in
; $_AddLineFlags that change how a file is read.
!macro _AddLineFlagOptions
  IntOp $_AddLineIndex $_AddLineFlags & ${ADDLINE_AT_LINE_START}
  ${If} $_AddLineIndex <> 0
    StrCpy $_AddLineCommand "$_AddLineCommand --at-line-start"
  ${EndIf}
  IntOp $_AddLineIndex $_AddLineFlags & ${ADDLINE_IGNORE_CASE}
  ${If} $_AddLineIndex <> 0
    StrCpy $_AddLineCommand "$_AddLineCommand --ignore-case"
  ${EndIf}
  IntOp $_AddLineIndex $_AddLineFlags & ${ADDLINE_END_OPTIONAL}
  ${If} $_AddLineIndex <> 0
    StrCpy $_AddLineCommand "$_AddLineCommand --end-optional"
  ${EndIf}
  IntOp $_AddLineIndex $_AddLineFlags & ${ADDLINE_EOL_AUTO}
  ${If} $_AddLineIndex <> 0
    StrCpy $_AddLineCommand "$_AddLineCommand --eol auto"
  ${Else}
    StrCpy $_AddLineCommand "$_AddLineCommand --eol crlf"
  ${EndIf}
  !ifdef ADDLINE_UTF8
    IntOp $_AddLineIndex $_AddLineFlags & ${ADDLINE_UTF8}
    ${If} $_AddLineIndex <> 0
      StrCpy $_AddLineCommand "$_AddLineCommand --encoding utf-8"
    ${EndIf}
  !endif
!macroend

; Runs $_AddLineCommand (the tool's arguments) with addline.exe from
; $PLUGINSDIR, without a console window; $_AddLineResult is its exit status,
; -1 when it could not be started. Each line that it prints goes to the log,
; and the first one into $AddLineMessage behind the result.
!macro _AddLineRunTool WHAT
  !if ! /FileExists "${ADDLINE_EXE}"
    !error "addline.exe not found at ${ADDLINE_EXE}: define ADDLINE_EXE (makensis -DADDLINE_EXE=path)"
  !endif
  InitPluginsDir
  ; The tool carries the library's code: it needs no DLL beside it.
  File "/oname=$PLUGINSDIR\addline.exe" "${ADDLINE_EXE}"
  nsExec::ExecToStack '"$PLUGINSDIR\addline.exe"$_AddLineCommand'
  Pop $_AddLineResult
  Pop $_AddLineText
  ${If} $_AddLineResult == error
  ${OrIf} $_AddLineResult == timeout
    StrCpy $_AddLineResult -1
    StrCpy $_AddLineText ""
  ${EndIf}
  StrCpy $AddLineLastError 0
  StrCpy $_AddLineLine ""
  StrCpy $_AddLineFirst ""
  StrCpy $_AddLineIndex 0
  ${Do}
    StrCpy $_AddLineChar $_AddLineText 1 $_AddLineIndex
    IntOp $_AddLineIndex $_AddLineIndex + 1
    ${If} $_AddLineChar == "$\n"
    ${OrIf} $_AddLineChar == ""
      ${If} $_AddLineLine != ""
        DetailPrint $_AddLineLine
        ${If} $_AddLineFirst == ""
          StrCpy $_AddLineFirst $_AddLineLine
        ${EndIf}
      ${EndIf}
      StrCpy $_AddLineLine ""
    ${ElseIf} $_AddLineChar != "$\r"
      StrCpy $_AddLineLine "$_AddLineLine$_AddLineChar"
    ${EndIf}
  ${LoopUntil} $_AddLineChar == ""
  !insertmacro _AddLineMessageOf "addline.exe ${WHAT}"
  ${If} $_AddLineResult != 0
  ${AndIf} $_AddLineFirst != ""
    StrCpy $AddLineMessage "$AddLineMessage ($_AddLineFirst)"
  ${EndIf}
!macroend

!macro _AddLineRemove FILE LINE BEGIN END COMMENT FLAGS RESULT
  !insertmacro _AddLineVariables
  ; Every argument first, in the order the command line takes them.
  Push `${LINE}`
  Push `${FILE}`
  Push `${COMMENT}`
  Push `${END}`
  Push `${BEGIN}`
  StrCpy $_AddLineFlags `${FLAGS}`
  StrCpy $_AddLineCommand " remove"
  !insertmacro _AddLineFlagOptions
  StrCpy $_AddLineCommand "$_AddLineCommand -b"
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  StrCpy $_AddLineCommand "$_AddLineCommand -e"
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  StrCpy $_AddLineCommand "$_AddLineCommand -c"
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  StrCpy $_AddLineCommand "$_AddLineCommand --"
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  !insertmacro _AddLineRunTool remove
  StrCpy ${RESULT} $_AddLineResult
!macroend

!macro _AddLineUndo LOGKEY LOGVALUE RESULT
  !insertmacro _AddLineUndoEx `${LOGKEY}` `${LOGVALUE}` 0 ${RESULT}
!macroend

; FLAGS: those of the insertions, for records that do not hold their own.
!macro _AddLineUndoEx LOGKEY LOGVALUE FLAGS RESULT
  !insertmacro _AddLineVariables
  Push `${LOGVALUE}`
  Push `${LOGKEY}`
  StrCpy $_AddLineFlags `${FLAGS}`
  StrCpy $_AddLineCommand " undo"
  !insertmacro _AddLineFlagOptions
  StrCpy $_AddLineCommand "$_AddLineCommand --log-key"
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  StrCpy $_AddLineCommand "$_AddLineCommand --log-value"
  Pop $_AddLineText
  !insertmacro _AddLineAppendArgument
  !insertmacro _AddLineRunTool undo
  StrCpy ${RESULT} $_AddLineResult
!macroend

!endif
