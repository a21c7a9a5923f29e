@echo off
rem Checks the support-page launcher on this Windows machine:
rem   run-checks.cmd [--signed] [LAUNCHER]
rem LAUNCHER is the launcher to check, for example a signed copy; without it, the one in this
rem folder. First prints how Windows judges the launcher's signature (WinVerifyTrust, this
rem machine's policy and trust store); with --signed, a launcher that is unsigned or whose
rem signature Windows does not trust fails a check. Prints each check and a closing line
rem "N passed, N failed, N skipped", writes the JUnit report checks-report.xml into this folder
rem (or says why it could not), and exits with status 0 only when no check failed. Needs no
rem administrator rights.
setlocal
set "KIT=%~dp0"
set "SIGNED="
if "%~1"=="--signed" (
    set "SIGNED=--signed"
    shift
)
if not "%~2"=="" goto usage
if "%~1"=="--signed" goto usage
if "%~1"=="" (set "LAUNCHER=%KIT%support-page-launcher.exe") else (set "LAUNCHER=%~f1")
"%KIT%windows_tests.exe" "--report=%KIT%checks-report.xml" %SIGNED% "%LAUNCHER%"
exit /b %ERRORLEVEL%

:usage
echo usage: run-checks.cmd [--signed] [LAUNCHER] 1>&2
exit /b 2
