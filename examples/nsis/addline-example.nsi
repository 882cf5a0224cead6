; An installer that adds one line to a configuration file with addline.dll.
;
; It installs example.ini, then inserts "port2=9090" after the live "port="
; line of its [General] section and records the change in the change log
; HKLM\Software\addline example, value ChangeLog, for an uninstaller to find.
;
; Build (paths may be given with -D):
;   makensis -DADDLINE_DLL=build/win32/addline.dll examples/nsis/addline-example.nsi
; Run silently into a chosen directory:
;   addline-example-setup.exe /S /D=C:\addline example
;
; The export is cdecl and takes ANSI strings: in the System plug-in's call
; that is the "?c" option and the type "m" for each string (the installer
; itself may be Unicode). insertAfter is pushed as a 32-bit "i"; only its
; lowest byte counts. The "e" option pushes GetLastError() after the call.

Unicode true
RequestExecutionLevel admin

!ifndef ADDLINE_DLL
  !define ADDLINE_DLL "${__FILEDIR__}/../../build/win32/addline.dll"
!endif
!ifndef EXAMPLE_INI
  !define EXAMPLE_INI "${__FILEDIR__}/../example.ini"
!endif
!ifndef OUTFILE
  !define OUTFILE "addline-example-setup.exe"
!endif

!define LOG_KEY "Software\addline example"
!define LOG_VALUE "ChangeLog"

!include LogicLib.nsh

Name "addline example"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\addline example"
ShowInstDetails show

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=example.ini" "${EXAMPLE_INI}"

  ; The DLL is needed only while installing: it goes to the plug-ins
  ; directory, which is removed when the installer ends.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\addline.dll" "${ADDLINE_DLL}"

  ; The change log's key must exist; the DLL never creates it.
  WriteRegStr HKLM "${LOG_KEY}" "InstallDir" "$INSTDIR"

  ; AddLineToConfFile(confFile, line, logKey, sectionBegin, sectionEnd,
  ;                   anchor, insertAfter, commentMarker, logValue)
  System::Call '"$PLUGINSDIR\addline.dll"::AddLineToConfFile(m "$INSTDIR\example.ini", m "port2=9090", m "${LOG_KEY}", m "[General]", m "[", m "port=", i 1, m ";", m "${LOG_VALUE}") i .r0 ?cue'
  Pop $1  ; GetLastError() after the call

  ${If} $0 == 0
    DetailPrint "Added port2=9090 to $INSTDIR\example.ini"
  ${Else}
    ; 2: not readable, 3: not replaced (unchanged), 4/5: section markers not
    ; found, 6: changed, but no change-log record.
    DetailPrint "AddLineToConfFile returned $0 (system error $1)"
    MessageBox MB_ICONSTOP "Could not add the line to example.ini (result $0, error $1)." /SD IDOK
  ${EndIf}
  SetErrorLevel $0
SectionEnd
