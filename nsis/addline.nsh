; addline.nsh: add one line to a configuration file from an NSIS installer,
; and take it out again from the uninstaller.
;
;   !include addline.nsh
;
;   ; Installer: insert LINE into FILE; $0 receives the result code.
;   ${AddLine} FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE $0
;
;   ; Uninstaller: remove every line recorded in the change log LOGKEY,
;   ; LOGVALUE; $0 receives the exit status of "addline.exe undo".
;   ${AddLineUndo} LOGKEY LOGVALUE $0
;
; ${AddLine} calls AddLineToConfFile in addline.dll with the arguments in
; this order (see addline.h): FILE and LINE must not be empty; BEGIN, END,
; ANCHOR and COMMENT may be empty; AFTER is 1 to insert after the last anchor
; line, 0 before the first; a change-log record is appended to the binary
; value LOGVALUE under HKLM\LOGKEY when both are non-empty (the key must
; exist). The result code is 0 on success, 1 to 6 as listed in addline.h,
; and -1 when addline.dll could not be loaded; after a failure
; $AddLineLastError holds the system error (GetLastError) of the operation
; that failed.
;
; ${AddLineUndo} runs "addline.exe undo": 0 when every recorded line came out,
; 6 when the change log cannot be read (also when nothing was ever recorded
; in it), otherwise the code of the newest record that could not be undone,
; as the tool's manual page lists them (7: its line is no longer where it
; was put), and -1 when addline.exe could not be started. LOGKEY and
; LOGVALUE must not contain a double quote or end in a backslash.
;
; Both macros embed what they need in the installer or uninstaller that uses
; them and extract it to $PLUGINSDIR when they run, so nothing of addline
; has to be installed: addline.dll for ${AddLine}, addline.exe for
; ${AddLineUndo}, taken when the script is compiled from ADDLINE_DLL and
; ADDLINE_EXE when these are defined, and otherwise from the bin directory
; beside the directory of this file, as the Windows kit lays them out.
;
; The export is cdecl and takes ANSI strings in the system code page, also
; when the installer is Unicode: the System plug-in call uses the "c" option
; and the "m" type, pops every argument from the stack (so that quotes in a
; value do no harm) and unloads the DLL again ("u"). The DLL is 32-bit, so
; the installer must be a 32-bit (x86) one.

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

!define AddLine "!insertmacro _AddLine"
!define AddLineUndo "!insertmacro _AddLineUndo"

!macro _AddLine FILE LINE LOGKEY BEGIN END ANCHOR AFTER COMMENT LOGVALUE RESULT
  !ifndef _ADDLINE_LAST_ERROR_DECLARED
    !define _ADDLINE_LAST_ERROR_DECLARED
    Var /GLOBAL AddLineLastError
  !endif
  InitPluginsDir
  File "/oname=$PLUGINSDIR\addline.dll" "${ADDLINE_DLL}"
  ; Pushed from the last argument to the first: the call pops them in order.
  Push `${LOGVALUE}`
  Push `${COMMENT}`
  Push `${AFTER}`
  Push `${ANCHOR}`
  Push `${END}`
  Push `${BEGIN}`
  Push `${LOGKEY}`
  Push `${LINE}`
  Push `${FILE}`
  System::Call '"$PLUGINSDIR\addline.dll"::AddLineToConfFile(m s, m s, m s, m s, m s, m s, i s, m s, m s) i .s ?cue'
  Pop $AddLineLastError
  Pop ${RESULT}
  ; The plug-in gives "error" instead of a number when the DLL or its export
  ; cannot be loaded; as a number that would read as success.
  ${If} ${RESULT} == error
    StrCpy ${RESULT} -1
  ${EndIf}
!macroend

!macro _AddLineUndo LOGKEY LOGVALUE RESULT
  !if ! /FileExists "${ADDLINE_EXE}"
    !error "addline.exe not found at ${ADDLINE_EXE}: define ADDLINE_EXE (makensis -DADDLINE_EXE=path)"
  !endif
  InitPluginsDir
  ; The tool carries the library's code: it needs no DLL beside it.
  File "/oname=$PLUGINSDIR\addline.exe" "${ADDLINE_EXE}"
  ClearErrors
  ExecWait `"$PLUGINSDIR\addline.exe" undo --log-key "${LOGKEY}" --log-value "${LOGVALUE}"` ${RESULT}
  ${If} ${Errors}
    StrCpy ${RESULT} -1
  ${EndIf}
!macroend

!endif
