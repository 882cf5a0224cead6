; An installer and its uninstaller that add one line to the configuration
; file of another application with addline, and take it out again.
;
; The realistic case: the file already exists and belongs to an application
; that this installer extends ("Demo", whose configuration looks like
; examples/example.ini). The installer inserts "port2=9090" after the live
; "port=" line of its [General] section and records the change in the change
; log HKLM\Software\addline example, value ChangeLog. The uninstaller runs
; "addline.exe undo" on that change log, which takes the line out again and
; gives the file back its bytes from before the installation; only then does
; it delete its own files and the key. Both go through addline.nsh, which
; embeds addline.dll in the installer and addline.exe in the uninstaller and
; runs them from $PLUGINSDIR: nothing of addline stays installed.
;
; Build with the Windows kit (its nsis/addline.nsh takes the DLL and the
; tool from the kit's bin directory), or with the files of a build tree
; (paths may be given with -D; CONF_FILE may use NSIS variables, which are
; expanded when the installer runs). makensis works in the script's
; directory unless told -NOCD, so relative paths need it:
;   makensis -NOCD addline-1.0.0-win32/examples/nsis/addline-example.nsi
;   makensis -NOCD -DADDLINE_DLL=build/win32/addline.dll \
;            -DADDLINE_EXE=build/win32/addline.exe \
;            '-DCONF_FILE=$PROGRAMFILES\Demo\demo.ini' examples/nsis/addline-example.nsi
; Run silently into a chosen directory, and uninstall silently and wait
; (without _?= the uninstaller copies itself to the temporary directory,
; starts that copy and returns at once):
;   addline-example-setup.exe /S /D=C:\addline example
;   "C:\addline example\uninstall.exe" /S _?=C:\addline example

Unicode true
RequestExecutionLevel admin

; The directory of addline.nsh: the kit's nsis directory, or this tree's.
!ifndef ADDLINE_NSIS_DIR
  !define ADDLINE_NSIS_DIR "${__FILEDIR__}/../../nsis"
!endif
; The other application's configuration file, as its installer left it.
!ifndef CONF_FILE
  !define CONF_FILE "$PROGRAMFILES\Demo\demo.ini"
!endif
!ifndef OUTFILE
  !define OUTFILE "addline-example-setup.exe"
!endif

!define LOG_KEY "Software\addline example"
!define LOG_VALUE "ChangeLog"

!include LogicLib.nsh
!include "${ADDLINE_NSIS_DIR}/addline.nsh"

!define /math ADD_FLAGS ${ADDLINE_AT_LINE_START} | ${ADDLINE_LOG_FIRST}

Name "addline example"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\addline example"
ShowInstDetails show
ShowUninstDetails show

Section "Install"
  ; Without the other application there is nothing to extend: stop before
  ; anything is written (the installer then exits with 2).
  ${IfNot} ${FileExists} "${CONF_FILE}"
    MessageBox MB_ICONSTOP "${CONF_FILE} not found. Install Demo first." /SD IDOK
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The change log's key must exist; the DLL never creates it.
  WriteRegStr HKLM "${LOG_KEY}" "InstallDir" "$INSTDIR"

  ; FILE, LINE, LOGKEY, BEGIN, END, ANCHOR, AFTER, COMMENT, LOGVALUE, FLAGS,
  ; result. The markers count only at the start of a line (a value that
  ; mentions "[General]" is not the section), and a change log that cannot
  ; take the record stops the call before the file changes.
  ${AddLineEx} "${CONF_FILE}" "port2=9090" "${LOG_KEY}" "[General]" "[" "port=" 1 ";" "${LOG_VALUE}" ${ADD_FLAGS} $0

  ; Every failure sets the error flag; $AddLineMessage says what failed.
  ${IfNot} ${Errors}
    DetailPrint "Added port2=9090 to ${CONF_FILE}"
  ${Else}
    ; -1: addline.dll could not be loaded; 2: not readable, 3: not replaced
    ; (unchanged), 4/5: section markers not found, 6: no change-log record
    ; could be appended (the file is unchanged: ADDLINE_LOG_FIRST).
    DetailPrint "$AddLineMessage"
    MessageBox MB_ICONSTOP "Could not add the line to ${CONF_FILE}: $AddLineMessage." /SD IDOK
    ; -1 cannot be an exit code: to NSIS it means that none was set.
    ${If} $0 == -1
      SetErrorLevel 2
    ${Else}
      SetErrorLevel $0
    ${EndIf}
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; Every line recorded in the change log comes out again, newest first,
  ; found by the section markers and flags of its record. The change log
  ; names the files, so the uninstaller needs no list of its own; what the
  ; tool reports goes to the details.
  ${AddLineUndo} "${LOG_KEY}" "${LOG_VALUE}" $0
  ${If} ${Errors}
    ; -1: addline.exe could not be started; otherwise the exit status of the
    ; newest record that could not be undone: 2: file not readable, 3: file
    ; not replaced, 7: the line is no longer in its section (taken out by
    ; hand); 6 or 8: the change log cannot be read, rewritten or decoded.
    ; The file keeps its content in every case.
    DetailPrint "$AddLineMessage"
    MessageBox MB_ICONEXCLAMATION "Could not restore ${CONF_FILE}: $AddLineMessage. If it still holds port2=9090, remove that line by hand." /SD IDOK
    ${If} $0 == -1
      SetErrorLevel 2
    ${Else}
      SetErrorLevel $0
    ${EndIf}
  ${EndIf}

  ; Removed whether or not the undo succeeded: the user has been told, and
  ; the record would only mislead a later uninstaller.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${LOG_KEY}"
SectionEnd
