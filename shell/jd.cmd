@echo off
rem jd: change to a directory picked from the active list. Put this file beside dirpick.exe
rem on PATH (or name the picker in DIRPICK_BIN) and type jd WORDS; jd /? tells the rest.
rem
rem Each call runs the picker with a TEMP of its own, a new directory inside TEMP whose
rem Quor$5.00 is a hard link to the active list (never a copy), so command prompts side by
rem side never take each other's jump script. The script is run with call (cmd reads its
rem doubled %% and "" back) and the directory removed. There is no setlocal around the
rem call: it would undo the change of directory; the picker alone runs under one, so that
rem TEMP is the user's again even when the batch job is ended with Ctrl+C.
rem Status: 0 changed directory, 1 no jump (no match, Escape, no list, cd refused), 2 usage.

if "%~1"=="/?" goto jd_usage
if "%~1"=="-h" goto jd_usage
if "%~1"=="--help" goto jd_usage
if "%~1"=="--scan" goto jd_scan
if "%~1"=="" goto jd_usage_error

if exist "%TEMP%\Quor$5.00\*" goto jd_unreadable
if not exist "%TEMP%\Quor$5.00" goto jd_no_list
for %%A in ("%TEMP%\Quor$5.00") do if "%%~zA"=="0" goto jd_empty

rem A call's directory is one that no call has linked the list into yet. Wine's cmd reports
rem success for a mkdir of a directory that another cmd made at the same moment and for a
rem mklink that failed (and failure after a mkdir that worked), so both are checked by what
rem exists afterwards.
set JD_TRY=0
:jd_claim
set /a JD_TRY+=1
if %JD_TRY% gtr 20 goto jd_no_dir
set "JD_CALL=%TEMP%\jd.%RANDOM%%RANDOM%"
if exist "%JD_CALL%" goto jd_claim
mkdir "%JD_CALL%" 2>nul
if not exist "%JD_CALL%\" goto jd_claim
if exist "%JD_CALL%\Quor$5.00" goto jd_claim
mklink /H "%JD_CALL%\Quor$5.00" "%TEMP%\Quor$5.00" >nul 2>nul
if exist "%JD_CALL%\Quor$5.00" goto jd_linked
rmdir "%JD_CALL%" 2>nul
>&2 echo jd: cannot link the active list into "%JD_CALL%": TEMP must be on NTFS
goto jd_fail

:jd_no_dir
>&2 echo jd: cannot make a directory in "%TEMP%"
goto jd_fail

:jd_linked
setlocal
set "TEMP=%JD_CALL%"
if not defined DIRPICK_BIN goto jd_pick
"%DIRPICK_BIN%" %*
goto jd_picked
:jd_pick
dirpick.exe %*
:jd_picked
endlocal
if not exist "%JD_CALL%\Quor$5.bat" goto jd_cleanup_fail
type nul >nul
call "%JD_CALL%\Quor$5.bat"
if errorlevel 1 goto jd_refused
call :jd_remove
set "JD_CALL="
set "JD_TRY="
exit /b 0

:jd_refused
>&2 echo jd: cannot change to the directory picked
:jd_cleanup_fail
call :jd_remove
:jd_fail
set "JD_CALL="
set "JD_TRY="
exit /b 1

rem Removes the call's directory. While another call's picker reads the list, the link to it
rem cannot be deleted (the file is open without delete sharing): a few tries more.
:jd_remove
set JD_TRY=0
:jd_remove_again
rmdir /s /q "%JD_CALL%" >nul 2>nul
if not exist "%JD_CALL%\" exit /b 0
set /a JD_TRY+=1
if %JD_TRY% lss 200 goto jd_remove_again
exit /b 0

:jd_no_list
>&2 echo jd: there is no active list "%TEMP%\Quor$5.00"; make one with: jd --scan
exit /b 1

:jd_empty
>&2 echo jd: the active list "%TEMP%\Quor$5.00" is empty; make it with: jd --scan
exit /b 1

:jd_unreadable
>&2 echo jd: the active list "%TEMP%\Quor$5.00" cannot be read
exit /b 1

rem jd --scan [ROOT...]: listscan with the roots given, then liststore.
:jd_scan
setlocal
set "JD_ARGS="
:jd_scan_args
shift
if "%~1"=="" goto jd_scan_run
set JD_ARGS=%JD_ARGS% %1
goto jd_scan_args
:jd_scan_run
listscan.exe %JD_ARGS%
if errorlevel 1 goto jd_scan_end
liststore.exe
:jd_scan_end
endlocal & exit /b %errorlevel%

:jd_usage_error
call :jd_usage
exit /b 2

:jd_usage
>&2 echo usage: jd TERM...            change to a directory whose name contains TERM
>&2 echo        jd --scan [ROOT...]   make the list of directories below each ROOT
>&2 echo                              (default: the root of the current drive)
>&2 echo        jd /?                 this text
>&2 echo.
>&2 echo TERM is looked for in the last component of each path in the active list, the
>&2 echo letters a to z without regard to case; several words are joined by single blanks.
>&2 echo One match: jd changes there at once. Several: a menu below the cursor, where
>&2 echo   Up, Down      move (and scroll)     PageUp, PageDown   a page up or down
>&2 echo   Home, End     first, last entry     Left, Right        shift long paths
>&2 echo   Enter         change there          Escape             give up
>&2 echo.
>&2 echo The active list: "%TEMP%\Quor$5.00", one directory a line. jd --scan makes it
>&2 echo with listscan and saves it with liststore; listload makes the saved list of the
>&2 echo current drive the active list again.
>&2 echo Status: 0 changed directory, 1 no jump (no match, Escape, no list), 2 usage.
exit /b 0
