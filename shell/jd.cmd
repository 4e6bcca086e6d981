@echo off
rem jd: change to a directory picked from the active list. Put this file beside dirpick.exe
rem and jdtool.exe on PATH (or name the picker in DIRPICK_BIN) and type jd WORDS; jd /? tells
rem the rest.
rem
rem The daily mode (the default; set JD_MODE=classic for the classic picker) runs the picker
rem with DIRPICK_DAILY=1 and TEMP as the user's own, the directory of the list and of the
rem record of visits: it ranks the matches, narrows its menu as one types, and writes the
rem path picked to the file DIRPICK_HANDOVER names, jd.N\jd.path, so that its menu keeps the
rem console. After the cd jd records the visit with jdtool --record (set JD_RECORD=0: not).
rem The classic mode runs the picker with a TEMP of its own, the directory jd.N inside TEMP
rem whose Quor$5.00 is a hard link to the list searched (never a copy), so command prompts
rem side by side never take each other's jump script. When the active list is another
rem drive's and the current drive has a saved list, that list is linked into jd.N in both
rem modes, and the daily picker runs with jd.N as TEMP (the record linked beside it, no
rem refresh started).
rem
rem The call's standard error is the file jd.N.held from before jd.N exists until the call
rem is done: cmd holds it open, and the system refuses to delete it until the call's process
rem ends, however it ends (Ctrl+C, a closed window). Each call first removes what calls whose
rem jd.N.held can be deleted left, so an interrupted call costs nothing after the next one,
rem and a call running beside it is never touched. What the call wrote to standard error is
rem shown when it is done.
rem
rem Nothing of a term or a list line is parsed as a command. The words reach the picker one
rem by one in quotes, taken once from the command line, in a scope without delayed
rem expansion. The picked path is read from the handover file, or from the jump script's cd
rem line (cmd itself undoes the doubled %% when it reads the line), and reaches cd through a
rem for variable only. That cd runs in the caller's own scope, since an endlocal after it
rem would undo it; a caller with delayed expansion on expands ! in it too, so for such a
rem caller a path holding ! is handed over with ^! and ^^ for ! and ^. After the cd jd
rem checks where it is.
rem Status: 0 changed directory, 1 no jump (no match, Escape, no list, cd refused), 2 usage,
rem 130 Ctrl+C in the daily menu.

set "JD_RC="
set "JD_BANG="
if "!!"=="" set "JD_BANG=1"
set "JD_DO=pick"
if /i "%JD_MODE%"=="classic" set "JD_DO=classic"
set "JD_TOOL=%~dp0jdtool.exe"
if not exist "%JD_TOOL%" set "JD_TOOL=jdtool.exe"

if "%~1"=="/?" goto jd_usage
if "%~1"=="-h" goto jd_usage
if "%~1"=="--help" goto jd_usage
if "%~1"=="--scan" goto jd_scan
if "%~1"=="--status" goto jd_status
if "%~1"=="--version" goto jd_version
if "%~1"=="--print" set "JD_DO=print" & shift
if "%~1"=="--forget" set "JD_DO=forget" & shift
if "%~1"=="--" shift
if "%JD_DO%"=="forget" goto jd_words
if "%~1"=="" if not "%JD_DO%"=="pick" goto jd_usage_error

if exist "%TEMP%\Quor$5.00\*" goto jd_unreadable
if not exist "%TEMP%\Quor$5.00" goto jd_no_list
for %%A in ("%TEMP%\Quor$5.00") do if "%%~zA"=="0" goto jd_empty

:jd_words
rem The number of words (at most nine): the picker joins them with single blanks.
set "JD_WORDS=0"
if not "%~1"=="" set "JD_WORDS=1"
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
rem The words, each in quotes, as the one line of jd.N.words; no words: one empty word (the
rem daily menu of the directories visited); --forget without a path: the current directory.
setlocal DisableDelayedExpansion
if %JD_WORDS%==0 >"%JD_CALL%.words" echo ""
if %JD_WORDS%==0 if "%JD_DO%"=="forget" for %%C in (.) do >"%JD_CALL%.words" echo "%%~fC"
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

rem The call proper, with jd.N.held held: picks and changes directory, prints the best
rem match (--print) or forgets (--forget). Sets JD_RC.
:jd_call
if not exist "%JD_CALL%.words" exit /b 0
set "JD_RC=1"
call :jd_prepare
if not defined JD_READY exit /b 0
setlocal DisableDelayedExpansion
if "%JD_DO%"=="forget" for /f "usebackq delims=" %%W in ("%JD_CALL%.words") do "%JD_TOOL%" --forget %%W
if "%JD_DO%"=="forget" endlocal & set "JD_RC=%errorlevel%" & exit /b 0
if "%JD_DO%"=="classic" set "TEMP=%JD_CALL%"
if "%JD_DO%"=="pick" set "DIRPICK_DAILY=1"
if "%JD_DO%"=="pick" set "DIRPICK_HANDOVER=%JD_CALL%\jd.path"
if "%JD_DO%"=="print" set "DIRPICK_DAILY=print"
if defined JD_REFRESH_HOURS set "DIRPICK_REFRESH_HOURS=%JD_REFRESH_HOURS%"
if defined JD_ALONE set "TEMP=%JD_CALL%"
if defined JD_ALONE set "DIRPICK_REFRESH_HOURS=0"
for /f "usebackq delims=" %%W in ("%JD_CALL%.words") do "%JD_BIN%" %%W
endlocal & set "JD_PICKED=%errorlevel%"
if "%JD_DO%"=="print" set "JD_RC=%JD_PICKED%" & exit /b 0
if "%JD_PICKED%"=="130" set "JD_RC=130"
call :jd_read
if not exist "%JD_CALL%\jd.go" exit /b 0
for /f "usebackq eol=| delims=" %%D in ("%JD_CALL%\jd.go") do cd /d %%D 2>nul
call :jd_check
if "%JD_RC%"=="0" if not "%JD_DO%"=="classic" if not "%JD_RECORD%"=="0" call :jd_record
exit /b 0

rem Records the current directory as visited. A root's backslash is doubled, so that the
rem program's start-up does not read the closing quote after it as part of the path.
:jd_record
setlocal DisableDelayedExpansion
for %%C in (.) do if "%%~nxC"=="" "%JD_TOOL%" --record "%%~dC\\"
for %%C in (.) do if not "%%~nxC"=="" "%JD_TOOL%" --record "%%~fC"
endlocal
exit /b 0

:jd_no_dir
>&2 echo jd: cannot make a directory in "%TEMP%"
set "JD_RC=1"
goto jd_end

rem Makes the call's directory and, for the classic picker, links the list into it: the
rem active list, or the current drive's saved list when the active list is another drive's
rem (its first path names another drive). The daily picker reads the active list in TEMP
rem itself, but another drive's list too through a link, with the record beside it
rem (JD_ALONE). Wine's cmd reports success for a mkdir of a directory that another cmd made
rem at the same moment and for a mklink that failed, so both are checked by what exists
rem afterwards. Sets JD_READY when the picker can run.
:jd_prepare
set "JD_READY="
set "JD_ALONE="
mkdir "%JD_CALL%" 2>nul
if not exist "%JD_CALL%\" exit /b 0
if "%JD_DO%"=="forget" set "JD_READY=1" & exit /b 0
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
set "JD_ALONE="
if not "%JD_DO%"=="classic" if "%JD_LIST%"=="%TEMP%\Quor$5.00" endlocal & set "JD_READY=1" & exit /b 0
if not "%JD_DO%"=="classic" set "JD_ALONE=1"
if defined JD_ALONE if exist "%TEMP%\dirpick.visits" mklink /H "%JD_CALL%\dirpick.visits" "%TEMP%\dirpick.visits" >nul 2>nul
mklink /H "%JD_CALL%\Quor$5.00" "%JD_LIST%" >nul 2>nul
if exist "%JD_CALL%\Quor$5.00" endlocal & set "JD_READY=1" & set "JD_ALONE=%JD_ALONE%" & exit /b 0
>&2 echo jd: cannot link the list into "%JD_CALL%": TEMP must be on NTFS
endlocal
exit /b 0

rem Reads the path picked into jd.want, in quotes: the daily picker's handover file holds
rem it, the classic picker's jump script has it on its cd line "cd "PATH"", which becomes a
rem batch line of its own that writes "PATH" to jd.want, so that cmd reads the doubled %%
rem back as it does for the script. jd.go is the same path for the cd, escaped for a caller
rem with delayed expansion on. No path picked (no match, Escape) leaves neither file.
:jd_read
setlocal DisableDelayedExpansion
if not "%JD_DO%"=="classic" if exist "%JD_CALL%\jd.path" for /f "usebackq eol=| delims=" %%D in ("%JD_CALL%\jd.path") do >"%JD_CALL%\jd.want" echo "%%D"
if "%JD_DO%"=="classic" if exist "%JD_CALL%\Quor$5.bat" for /f "usebackq skip=1 tokens=1* delims= " %%A in ("%JD_CALL%\Quor$5.bat") do (
  if /i "%%A"=="cd" >"%JD_CALL%\jd.line.cmd" echo @^>"%JD_CALL%\jd.want" echo %%B
)
if exist "%JD_CALL%\jd.line.cmd" call "%JD_CALL%\jd.line.cmd"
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

rem jd --scan [--add] [ROOT...]: jdtool --scan (listscan with the roots and the exclusions,
rem then liststore). Without a root given or kept from an earlier scan, the root of the
rem current drive. A root's trailing backslashes are doubled, so that the program's start-up
rem does not read the closing quote after them as part of the root ("C:\").
:jd_scan
call :jd_sweep
setlocal DisableDelayedExpansion
set "JD_ARGS="
set "JD_ROOTS="
:jd_scan_args
shift
if "%~1"=="" goto jd_scan_run
set "JD_ROOT=%~1"
if not "%JD_ROOT%"=="--add" set "JD_ROOTS=1"
if "%JD_ROOT:~-1%"=="\" set "JD_ROOT=%JD_ROOT%\"
set JD_ARGS=%JD_ARGS% "%JD_ROOT%"
goto jd_scan_args
:jd_scan_run
if not defined JD_ROOTS if not exist "%TEMP%\dirpick.roots" set JD_ARGS=%JD_ARGS% "%CD:~0,2%\\"
"%JD_TOOL%" --scan %JD_ARGS%
endlocal & set "JD_RC=%errorlevel%"
goto jd_end

:jd_status
"%JD_TOOL%" --status
set "JD_RC=%errorlevel%"
goto jd_end

:jd_version
set "JD_RC=1"
for /f "tokens=2" %%V in ('call "%JD_TOOL%" --version') do echo jd %%V& set "JD_RC=0"
goto jd_end

:jd_usage_error
set "JD_RC=2"

rem The help on standard output; after a usage error on standard error.
:jd_usage
if "%JD_RC%"=="2" call :jd_help >&2
if not "%JD_RC%"=="2" call :jd_help
if not defined JD_RC set "JD_RC=0"
goto jd_end

:jd_help
echo usage: jd WORDS...          change to the best directory matching WORDS
echo        jd                   a menu of the directories you go to most
echo        jd --print WORDS...  print the best match, change nothing
echo        jd --scan [--add] [ROOT...]  make the list below each ROOT (default: the
echo                             roots of the last scan, else the current drive's
echo                             root); --add adds ROOTs
echo        jd --status          where the files are, the list, the roots, the record
echo        jd --forget [PATH]   drop PATH (default: this directory) from the record
echo        jd --version, /?
echo        jd -- WORDS...       WORDS that start with a dash
echo.
echo Several words match a path holding them in order, the last in its last part,
echo letters without regard to case; directories you go to with jd come first. One
echo match: jd changes there at once. Several: a menu below the cursor, where
echo   Up, Down      move (and scroll)     PageUp, PageDown   a page up or down
echo   Home, End     first, last entry     Left, Right        shift long paths
echo   typing narrows, Backspace widens    Enter              change there
echo   Ctrl+U clears the words             Escape, Ctrl+C     give up
echo.
echo The files are in the directory TEMP names,
echo   %TEMP%
echo the active list Quor$5.00 (one directory a line) and the record of visits
echo dirpick.visits. jd --scan saves the list with liststore as the current drive's
echo list; listload makes the saved list of the current drive the active list
echo again. When the active list is another drive's, jd searches the current
echo drive's saved list instead.
echo.
echo Settings (set them in the prompt): JD_MODE=classic the classic picker (the words
echo joined by blanks, looked for in the last component; list order); JD_RECORD=0 no
echo record of the directories jd changes to; JD_REFRESH_HOURS=N refresh a list older
echo than N hours in the background (default 24, 0 never).
echo Status: 0 changed directory, 1 no jump (no match, Escape, no list, cd refused),
echo 2 usage, 130 Ctrl+C.
exit /b 0


rem Leaves no variable of its own behind and ends with the status in JD_RC.
:jd_end
for %%V in (JD_BANG JD_WORDS JD_BIN JD_TRY JD_CALL JD_READY JD_DO JD_TOOL JD_ALONE JD_PICKED) do set "%%V="
set "JD_RC=" & exit /b %JD_RC%
