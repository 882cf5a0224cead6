@echo off
rem An installer and its uninstaller as a batch of addline.exe calls.
rem
rem   install.bat ADDLINE_EXE SOURCE_INI [COPY]
rem
rem Copies SOURCE_INI to COPY (%TEMP%\addline-example.ini when not given),
rem inserts two lines into the copy with a change log under
rem HKEY_LOCAL_MACHINE\Software\addline-example, lists the log, then undoes
rem it and checks with fc /b that the copy is byte for byte the source again.
rem Exits with the first failing exit status. A COPY that was given stays,
rem for a check of its own: Wine's fc finds no difference between any files.
setlocal
set ADDLINE=%~1
set SOURCE=%~2
set CONF=%~3
if "%CONF%"=="" set CONF=%TEMP%\addline-example.ini
set LOG=--log-key "Software\addline-example" --log-value Changes

reg add "HKLM\Software\addline-example" /f >nul
if errorlevel 1 goto fail
reg delete "HKLM\Software\addline-example" /v Changes /f >nul 2>&1
copy /y "%SOURCE%" "%CONF%" >nul
if errorlevel 1 goto fail

rem Install: a port behind the live port= line of [General], a library path
rem behind the bin= line of [Paths], the last section.
"%ADDLINE%" insert -b "[General]" -e "[" -a "port=" -A -c ";" %LOG% "%CONF%" "port2=9090"
if errorlevel 1 goto fail
"%ADDLINE%" insert -b "[Paths]" -a "bin=" -A -c ";" %LOG% "%CONF%" "lib=C:\demo\lib"
if errorlevel 1 goto fail
type "%CONF%"
"%ADDLINE%" log %LOG%
if errorlevel 1 goto fail

rem Uninstall: every recorded line comes out again, newest first.
"%ADDLINE%" undo %LOG%
if errorlevel 1 goto fail
fc /b "%CONF%" "%SOURCE%" >nul
if errorlevel 1 goto fail
if "%~3"=="" del "%CONF%"
echo install.bat: installed and uninstalled
exit /b 0

:fail
set STATUS=%ERRORLEVEL%
echo install.bat: failed with exit status %STATUS%
exit /b %STATUS%
