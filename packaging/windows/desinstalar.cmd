@echo off
rem Removes subir-respaldo:
rem
rem   desinstalar.cmd [folder] [/todo]
rem
rem Deletes the task "subir-respaldo" and the program's own files from the
rem folder (default: the folder this script is in when it is an installed
rem copy, else %ProgramFiles%\subir-respaldo). subir-respaldo.conf and
rem the log stay, with their folder, unless /todo is given: then the whole
rem folder goes, but only if it holds the program or its settings. Works
rem from the unpacked package and from the installed folder alike. Every
rem failed step stops the script with a Spanish message and exit status 1.
setlocal EnableExtensions DisableDelayedExpansion

set "TAREA=subir-respaldo"
set "DEST_OMISION=%ProgramFiles%\subir-respaldo"
set "DEST="
set "TODO="

:argumentos
if "%~1"=="" goto :fin_argumentos
set "ARG=%~1"
if "%ARG%"=="/?" goto :uso
if /i "%ARG%"=="-h" goto :uso
if /i "%ARG%"=="--help" goto :uso
if /i "%ARG%"=="/todo" (
    set "TODO=1"
    shift
    goto :argumentos
)
if defined DEST goto :sobra_argumento
set "DEST=%ARG%"
shift
goto :argumentos

:sobra_argumento
echo ERROR: sobra el argumento "%ARG%".
echo.
call :texto_uso
exit /b 1

:fin_argumentos
rem The installed copy sits beside the program; the unpacked package also
rem holds instalar.cmd, which is never installed.
set "AQUI=%~dp0"
set "AQUI=%AQUI:~0,-1%"
if not defined DEST if exist "%AQUI%\subir-respaldo.exe" if not exist "%AQUI%\instalar.cmd" set "DEST=%AQUI%"
if not defined DEST set "DEST=%DEST_OMISION%"
for %%I in ("%DEST%") do set "DEST=%%~fI"
if "%DEST:~-1%"=="\" if not "%DEST:~3%"=="" set "DEST=%DEST:~0,-1%"

rem Every message with a path in it is set outside any parenthesised block:
rem a folder such as "subir-respaldo (1)" would end the block early.
rem "net session" needs the Server service; fltmc answers an administrator
rem without it (Wine has no fltmc, and its "net session" succeeds).
net session >nul 2>&1
if errorlevel 1 fltmc >nul 2>&1
if errorlevel 1 goto :no_administrador

rem Out of the folder, so that it can be removed while this script runs
rem from it; %~f0 is still at hand.
cd /d "%SystemRoot%"

rem ---------------------------------------------------------------- task
rem A task that is not there is no failure.
schtasks /Delete /TN "%TAREA%" /F >nul 2>&1
if not errorlevel 1 goto :tarea_borrada
schtasks /Query /TN "%TAREA%" >nul 2>&1
if not errorlevel 1 goto :tarea_fallida
:tarea_borrada

rem ---------------------------------------------------------------- event source
rem The entries already in the Application log stay; only the source goes.
rem One that is not there is no failure.
reg delete "HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\subir-respaldo" /f >nul 2>&1

rem ---------------------------------------------------------------- files
if not exist "%DEST%\" goto :sin_carpeta
set "INSTALADO="
if exist "%DEST%\subir-respaldo.exe" set "INSTALADO=1"
if exist "%DEST%\subir-respaldo.conf" set "INSTALADO=1"
rem Nothing is deleted from a folder that is not an installation.
if not defined INSTALADO goto :no_es_instalacion

for %%F in (subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo) do (
    if exist "%DEST%\%%F" del /f /q "%DEST%\%%F" >nul 2>&1
    if exist "%DEST%\%%F" (
        set "ARCHIVO=%%F"
        goto :borrado_fallido
    )
)

if defined TODO goto :todo

rem The settings and the log stay; this script goes too unless it is the
rem copy in the unpacked package. Deleting the running script is the last
rem thing done, in one block that cmd has read whole beforehand.
echo Se ha eliminado la tarea "%TAREA%" y el programa de "%DEST%".
if exist "%DEST%\subir-respaldo.conf" echo Se conservan subir-respaldo.conf y el registro; para borrarlos: desinstalar.cmd /todo
(
    if exist "%DEST%\desinstalar.cmd" del /f /q "%DEST%\desinstalar.cmd" >nul 2>&1
    rmdir "%DEST%" >nul 2>&1
    exit /b 0
)

:todo
echo Se ha eliminado la tarea "%TAREA%". Se borra la carpeta "%DEST%" entera,
echo con la configuracion y el registro. Un LOG_FILE fuera de ella se conserva.
(
    rmdir /s /q "%DEST%" >nul 2>&1
    if exist "%DEST%\" (
        echo ERROR: no se pudo borrar la carpeta entera: algun archivo esta en uso.
        exit /b 1
    )
    exit /b 0
)

:sin_carpeta
echo Se ha eliminado la tarea "%TAREA%". La carpeta "%DEST%" no existe.
exit /b 0

rem ---------------------------------------------------------------- errors
:no_administrador
set "MSG=hay que ejecutar desinstalar.cmd como administrador (clic derecho en Simbolo del sistema, Ejecutar como administrador)."
goto :fallo

:tarea_fallida
set "MSG=no se pudo eliminar la tarea programada "%TAREA%"."
goto :fallo

:borrado_fallido
set "MSG=no se pudo borrar "%DEST%\%ARCHIVO%". Si la tarea se esta ejecutando, espere a que termine y repita."
goto :fallo

:no_es_instalacion
set "MSG=se ha eliminado la tarea, pero "%DEST%" no contiene subir-respaldo.exe ni subir-respaldo.conf: no se borra nada de ella."
goto :fallo

:fallo
setlocal EnableDelayedExpansion
echo.
echo ERROR: !MSG!
echo La desinstalacion no se ha completado.
exit /b 1

:uso
call :texto_uso
exit /b 0

:texto_uso
echo Elimina subir-respaldo y su tarea programada.
echo.
echo   desinstalar.cmd [carpeta] [/todo]
echo.
echo   carpeta  donde esta instalado; por omision, la de este desinstalar.cmd
echo            si es la del programa instalado, si no "%DEST_OMISION%"
echo   /todo    borra tambien subir-respaldo.conf (con la contrasena), el
echo            registro y la carpeta entera
echo.
echo Sin /todo se conservan subir-respaldo.conf y el registro.
echo Hay que ejecutarlo como administrador.
exit /b 0
