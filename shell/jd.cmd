@echo off
rem Runs the directory picker with the words given and changes to the directory picked.
rem Put it beside dirpick.exe on PATH (or name the picker in DIRPICK_BIN) and type jd WORDS.
rem An older jump script is deleted first, and the new one after use,
rem so that Escape or no match never jumps to an older choice. No setlocal: it would undo
rem the change of directory.
if exist "%TEMP%\Quor$5.bat" del "%TEMP%\Quor$5.bat"
if not defined DIRPICK_BIN goto pick
"%DIRPICK_BIN%" %*
goto jump
:pick
dirpick.exe %*
:jump
if not exist "%TEMP%\Quor$5.bat" goto :eof
call "%TEMP%\Quor$5.bat"
del "%TEMP%\Quor$5.bat"
