@echo off
rem jd: change to a directory picked from the active list. Put this file beside dirpick.exe
rem on PATH (or name the picker in DIRPICK_BIN) and type jd WORDS; jd /? tells the rest.
rem
rem Each call runs the picker with a TEMP of its own, the directory jd.N inside TEMP whose
rem Quor$5.00 is a hard link to the list searched (never a copy), so command prompts side by
rem side never take each other's jump script. The call's standard error is the file
rem jd.N.held from before jd.N exists until the call is done: cmd holds it open, and the
rem system refuses to delete it until the call's process ends, however it ends (Ctrl+C, a
rem closed window). Each call first removes what calls whose jd.N.held can be deleted left,
rem so an interrupted call costs nothing after the next one, and a call running beside it
rem is never touched. What the call wrote to standard error is shown when it is done.
rem
rem Nothing of a term or a list line is parsed as a command. The words reach the picker one
rem by one in quotes, taken once from the command line, in a scope without delayed
rem expansion. The picked path is read from the jump script's cd line (cmd itself undoes
rem the doubled %% when it reads the line) and reaches cd through a for variable only. That
rem cd runs in the caller's own scope, since an endlocal after it would undo it; a caller
rem with delayed expansion on expands ! in it too, so for such a caller a path holding !
rem is handed over with ^! and ^^ for ! and ^. After the cd jd checks where it is.
rem Status: 0 changed directory, 1 no jump (no match, Escape, no list, cd refused), 2 usage.

set "JD_RC="
set "JD_BANG="
if "!!"=="" set "JD_BANG=1"

if "%~1"=="/?" goto jd_usage
if "%~1"=="-h" goto jd_usage
if "%~1"=="--help" goto jd_usage
if "%~1"=="--scan" goto jd_scan
if "%~1"=="--" shift
if "%~1"=="" goto jd_usage_error

if exist "%TEMP%\Quor$5.00\*" goto jd_unreadable
if not exist "%TEMP%\Quor$5.00" goto jd_no_list
for %%A in ("%TEMP%\Quor$5.00") do if "%%~zA"=="0" goto jd_empty

rem The number of words (at most nine): the picker joins them with single blanks.
set "JD_WORDS=1"
if not "%~2"=="" set "JD_WORDS=2"
if not "%~3"=="" set "JD_WORDS=3"
if not "%~4"=="" set "JD_WORDS=4"
if not "%~5"=="" set "JD_WORDS=5"
if not "%~6"=="" set "JD_WORDS=6"
if not "%~7"=="" set "JD_WORDS=7"
if not "%~8"=="" set "JD_WORDS=8"
if not "%~9"=="" set "JD_WORDS=9"
set "JD_BIN=%DIRPICK_BIN%"
if not defined JD_BIN set "JD_BIN=dirpick.exe"

call :jd_sweep
set JD_TRY=0
:jd_claim
set /a JD_TRY+=1
if %JD_TRY% gtr 20 goto jd_no_dir
set "JD_CALL=%TEMP%\jd.%RANDOM%%RANDOM%"
if exist "%JD_CALL%" goto jd_claim
if exist "%JD_CALL%.held" goto jd_claim
if exist "%JD_CALL%.words" goto jd_claim
rem The words, each in quotes, as the one line of jd.N.words.
setlocal DisableDelayedExpansion
if %JD_WORDS%==1 >"%JD_CALL%.words" echo "%~1"
if %JD_WORDS%==2 >"%JD_CALL%.words" echo "%~1" "%~2"
if %JD_WORDS%==3 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3"
if %JD_WORDS%==4 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3" "%~4"
if %JD_WORDS%==5 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3" "%~4" "%~5"
if %JD_WORDS%==6 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3" "%~4" "%~5" "%~6"
if %JD_WORDS%==7 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3" "%~4" "%~5" "%~6" "%~7"
if %JD_WORDS%==8 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3" "%~4" "%~5" "%~6" "%~7" "%~8"
if %JD_WORDS%==9 >"%JD_CALL%.words" echo "%~1" "%~2" "%~3" "%~4" "%~5" "%~6" "%~7" "%~8" "%~9"
endlocal
rem The call's standard error is jd.N.held, open until the call returns.
set "JD_RC=claim"
call :jd_call 2>>"%JD_CALL%.held"
if "%JD_RC%"=="claim" goto jd_claim
rem What the call and the picker had to say.
for %%F in ("%JD_CALL%.held") do if not "%%~zF"=="0" >&2 type "%%~F"
call :jd_remove "%JD_CALL%"
goto jd_end

rem The call proper, with jd.N.held held: picks and changes directory. Sets JD_RC.
:jd_call
if not exist "%JD_CALL%.words" exit /b 0
set "JD_RC=1"
call :jd_prepare
if not defined JD_READY exit /b 0
setlocal DisableDelayedExpansion
set "TEMP=%JD_CALL%"
for /f "usebackq delims=" %%W in ("%JD_CALL%.words") do "%JD_BIN%" %%W
endlocal
call :jd_read
if not exist "%JD_CALL%\jd.go" exit /b 0
for /f "usebackq eol=| delims=" %%D in ("%JD_CALL%\jd.go") do cd /d %%D 2>nul
call :jd_check
exit /b 0

:jd_no_dir
>&2 echo jd: cannot make a directory in "%TEMP%"
set "JD_RC=1"
goto jd_end

rem Makes the call's directory and links the list into it: the active list, or the current
rem drive's saved list when the active list is another drive's (its first path names
rem another drive). Wine's cmd reports success for a mkdir of a directory that another cmd
rem made at the same moment and for a mklink that failed, so both are checked by what
rem exists afterwards. Sets JD_READY when the picker can run.
:jd_prepare
set "JD_READY="
mkdir "%JD_CALL%" 2>nul
if not exist "%JD_CALL%\" exit /b 0
setlocal DisableDelayedExpansion
set "JD_LIST=%TEMP%\Quor$5.00"
set "JD_HEAD="
set /p "JD_HEAD=" < "%JD_LIST%"
if defined JD_HEAD set "JD_HEAD=%JD_HEAD:"=%"
rem Bars after it: a part taken past the end of a value is not always empty.
set "JD_HEAD=%JD_HEAD%|||||"
set "JD_ON=%CD:~0,1%"
rem The drive of the first path, also behind a byte-order mark (one character in code page
rem 65001, three in the others).
set "JD_OF="
if "%JD_HEAD:~1,1%"==":" set "JD_OF=%JD_HEAD:~0,1%"
if "%JD_HEAD:~2,1%"==":" set "JD_OF=%JD_HEAD:~1,1%"
if "%JD_HEAD:~4,1%"==":" set "JD_OF=%JD_HEAD:~3,1%"
if defined JD_OF if /i not "%JD_OF%"=="%JD_ON%" if exist "%TEMP%\Quor$5.%JD_ON%00" set "JD_LIST=%TEMP%\Quor$5.%JD_ON%00"
mklink /H "%JD_CALL%\Quor$5.00" "%JD_LIST%" >nul 2>nul
if exist "%JD_CALL%\Quor$5.00" endlocal & set "JD_READY=1" & exit /b 0
>&2 echo jd: cannot link the list into "%JD_CALL%": TEMP must be on NTFS
endlocal
exit /b 0

rem Reads the jump script the picker wrote: its cd line "cd "PATH"" becomes a batch line of
rem its own that writes "PATH" to jd.want, so that cmd reads the doubled %% back as it does
rem for the script. jd.go is the same path for the cd, escaped for a caller with delayed
rem expansion on. No script (no match, Escape) leaves neither file.
:jd_read
setlocal DisableDelayedExpansion
if not exist "%JD_CALL%\Quor$5.bat" exit /b 0
for /f "usebackq skip=1 tokens=1* delims= " %%A in ("%JD_CALL%\Quor$5.bat") do (
  if /i "%%A"=="cd" >"%JD_CALL%\jd.line.cmd" echo @^>"%JD_CALL%\jd.want" echo %%B
)
if not exist "%JD_CALL%\jd.line.cmd" exit /b 0
call "%JD_CALL%\jd.line.cmd"
if not exist "%JD_CALL%\jd.want" exit /b 0
set "JD_PATH="
set /p "JD_PATH=" < "%JD_CALL%\jd.want"
if not defined JD_BANG goto jd_read_plain
set "JD_PATH=%JD_PATH:"=%"
if "%JD_PATH:!=%"=="%JD_PATH%" goto jd_read_plain
set "JD_PATH=%JD_PATH:^=^^%"
>"%JD_CALL%\jd.go" echo "%JD_PATH:!=^!%"
exit /b 0
:jd_read_plain
copy /y "%JD_CALL%\jd.want" "%JD_CALL%\jd.go" >nul
exit /b 0

rem After the cd: the current directory must be the one picked. Sets JD_RC, else tells why.
:jd_check
setlocal DisableDelayedExpansion
set "JD_HERE="
set "JD_SHOWN="
set "JD_WHY=cd refused it"
for /f "usebackq eol=| delims=" %%D in ("%JD_CALL%\jd.want") do (
  for %%C in (.) do if /i "%%~fD"=="%%~fC" set "JD_HERE=1"
  set "JD_SHOWN=%%D"
  if not exist "%%~D\" set "JD_WHY=it no longer exists"
)
if defined JD_HERE endlocal & set "JD_RC=0" & exit /b 0
rem Bars after the path (which no path holds): a bar at place 259 means a shorter path. A
rem part taken past the end of a value is not always empty.
set "JD_BARS=||||||||||||||||||||||||||||||||||||||||||||||||||"
set "JD_LONG=%JD_SHOWN:"=%%JD_BARS%%JD_BARS%%JD_BARS%%JD_BARS%%JD_BARS%%JD_BARS%"
if not "%JD_LONG:~258,1%"=="|" set "JD_WHY=the path is longer than cmd can enter"
>&2 echo jd: cannot change to %JD_SHOWN%: %JD_WHY%
endlocal
exit /b 0

rem Removes what ended calls left: a jd.N.held that can be deleted belongs to a call that
rem has ended (a running call holds it open), and jd.N without its jd.N.held is left over.
rem A jd.N.words without its jd.N.held belongs to a call that has not started yet or never
rem will; that call makes another.
:jd_sweep
setlocal DisableDelayedExpansion
rem In TEMP itself, as Wine's cmd matches no quoted wildcard.
set "JD_IN="
pushd "%TEMP%" 2>nul
for %%T in ("%TEMP%\.") do for %%C in (.) do if /i "%%~fT"=="%%~fC" set "JD_IN=1"
if not defined JD_IN endlocal & exit /b 0
for %%H in (jd.*.held) do (
  del "%%~fH" >nul 2>nul
  if not exist "%%~fH" call :jd_remove "%%~dpnH"
)
for /d %%D in (jd.*) do if not exist "%%~fD.held" call :jd_remove "%%~fD"
for %%W in (jd.*.words) do if not exist "%%~dpnW.held" del "%%~fW" >nul 2>nul
popd
endlocal
exit /b 0

rem Removes the call directory "%~1", then its words and its jd.N.held. While a picker
rem reads the list, no link to it can be deleted (the file is open without delete sharing):
rem a few tries more; what stays is removed by a later call.
:jd_remove
setlocal
set JD_TRY=0
:jd_remove_again
rmdir /s /q "%~1" >nul 2>nul
if not exist "%~1\" goto jd_remove_files
set /a JD_TRY+=1
if %JD_TRY% lss 20 goto jd_remove_again
endlocal
exit /b 0
:jd_remove_files
del "%~1.words" >nul 2>nul
del "%~1.held" >nul 2>nul
endlocal
exit /b 0

:jd_no_list
>&2 echo jd: there is no active list "%TEMP%\Quor$5.00"; make one with: jd --scan
set "JD_RC=1"
goto jd_end

:jd_empty
>&2 echo jd: the active list "%TEMP%\Quor$5.00" is empty; make it with: jd --scan
set "JD_RC=1"
goto jd_end

:jd_unreadable
>&2 echo jd: the active list "%TEMP%\Quor$5.00" cannot be read
set "JD_RC=1"
goto jd_end

rem jd --scan [ROOT...]: listscan with the roots given, then liststore. A root's trailing
rem backslashes are doubled, so that the program's start-up does not read the closing quote
rem after them as part of the root ("C:\").
:jd_scan
call :jd_sweep
setlocal DisableDelayedExpansion
set "JD_ARGS="
:jd_scan_args
shift
if "%~1"=="" goto jd_scan_run
set "JD_ROOT=%~1"
if "%JD_ROOT:~-1%"=="\" set "JD_ROOT=%JD_ROOT%\"
set JD_ARGS=%JD_ARGS% "%JD_ROOT%"
goto jd_scan_args
:jd_scan_run
listscan.exe %JD_ARGS%
if errorlevel 1 goto jd_scan_end
liststore.exe
:jd_scan_end
endlocal & set "JD_RC=%errorlevel%"
goto jd_end

:jd_usage_error
set "JD_RC=2"

:jd_usage
>&2 echo usage: jd TERM...          change to a directory whose name contains TERM
>&2 echo        jd -- TERM...       the same, for a TERM that starts with a dash
>&2 echo        jd --scan [ROOT...] make the list of directories below each ROOT
>&2 echo                            (default: the root of the current drive)
>&2 echo        jd /?               this text
>&2 echo.
>&2 echo TERM is looked for in the last component of each path in the list, the letters
>&2 echo a to z without regard to case; up to nine words, joined by single blanks.
>&2 echo One match: jd changes there at once. Several: a menu below the cursor, where
>&2 echo   Up, Down      move (and scroll)     PageUp, PageDown   a page up or down
>&2 echo   Home, End     first, last entry     Left, Right        shift long paths
>&2 echo   Enter         change there          Escape             give up
>&2 echo.
>&2 echo The active list: "%TEMP%\Quor$5.00", one directory a line. jd --scan makes it
>&2 echo with listscan and saves it with liststore as the current drive's list; listload
>&2 echo makes the saved list of the current drive the active list again. When the active
>&2 echo list is another drive's, jd searches the current drive's saved list instead.
>&2 echo Status: 0 changed directory, 1 no jump (no match, Escape, no list, cd refused),
>&2 echo 2 usage.
if not defined JD_RC set "JD_RC=0"
goto jd_end

rem Leaves no variable of its own behind and ends with the status in JD_RC.
:jd_end
for %%V in (JD_BANG JD_WORDS JD_BIN JD_TRY JD_CALL JD_READY) do set "%%V="
set "JD_RC=" & exit /b %JD_RC%
