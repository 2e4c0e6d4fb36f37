@echo off
rem Removes subir-respaldo:
rem
rem   desinstalar.cmd [folder] [/todo]
rem
rem Deletes the task "subir-respaldo", the event source and the program's
rem own files from the folder (default: the folder this script is in when
rem it is an installed copy, else %ProgramFiles%\subir-respaldo).
rem subir-respaldo.conf and the log stay, with their folder, unless /todo
rem is given: then the whole folder goes. Works from the unpacked package
rem and from the installed folder alike.
rem
rem The folder is checked before anything is removed, the task included: a
rem mistyped folder must not leave the program without its nightly task.
rem Refused as instalar.cmd refuses them: a drive root, the Windows folder,
rem a network path, and a folder that holds anything but the program's own
rem files, its settings, its log and certificates; also a folder that does
rem not exist or holds neither the program nor its settings.
rem
rem Every failed step stops the script with a Spanish message and exit
rem status 1. Started from Explorer it waits for a key before its window
rem closes. The file is UTF-8; every line above the code page switch is
rem plain ASCII (see instalar.cmd).
setlocal EnableExtensions DisableDelayedExpansion

set "PAGINA_ORIGINAL="
for /f "tokens=2 delims=:." %%C in ('chcp') do set "PAGINA_ORIGINAL=%%C"
if defined PAGINA_ORIGINAL set "PAGINA_ORIGINAL=%PAGINA_ORIGINAL: =%"
chcp 65001 >nul 2>&1

set "DESDE_EXPLORADOR="
set "LINEA_CMD="
if defined CMDCMDLINE set "LINEA_CMD=%CMDCMDLINE:"=%"
if defined LINEA_CMD if /i not "%LINEA_CMD:desinstalar.cmd=%"=="%LINEA_CMD%" set "DESDE_EXPLORADOR=1"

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
setlocal EnableDelayedExpansion
echo ERROR: sobra el argumento "!ARG!".
endlocal
echo.
call :texto_uso
set "ESTADO=1"
goto :salir

:fin_argumentos
rem The installed copy sits beside the program; the unpacked package also
rem holds instalar.cmd, which is never installed.
set "AQUI=%~dp0"
set "AQUI=%AQUI:~0,-1%"
if not defined DEST if exist "%AQUI%\subir-respaldo.exe" if not exist "%AQUI%\instalar.cmd" set "DEST=%AQUI%"
if not defined DEST set "DEST=%DEST_OMISION%"
for %%I in ("%DEST%") do set "DEST=%%~fI"
if "%DEST:~-1%"=="\" if not "%DEST:~3%"=="" set "DEST=%DEST:~0,-1%"

rem Messages that hold a path print it with delayed expansion (see
rem instalar.cmd). "net session" needs the Server service; fltmc answers an
rem administrator without it (Wine has no fltmc, and its "net session"
rem succeeds).
net session >nul 2>&1
if errorlevel 1 fltmc >nul 2>&1
if errorlevel 1 goto :no_administrador

rem ---------------------------------------------------------------- checks
rem Nothing is removed until the folder has passed.
call :carpeta_admisible
if errorlevel 1 goto :fallo
if not exist "%DEST%\" goto :sin_carpeta
if exist "%DEST%\subir-respaldo.exe" goto :es_instalacion
if exist "%DEST%\subir-respaldo.conf" goto :es_instalacion
goto :no_es_instalacion
:es_instalacion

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
rem This copy of the script is gone by then: /todo is run from the
rem unpacked package, with the folder named.
if not exist "%DEST%\subir-respaldo.conf" goto :aviso_dado
echo Se conservan subir-respaldo.conf y el registro. Para borrarlos también,
echo ejecute desde la carpeta descomprimida del paquete:
setlocal EnableDelayedExpansion
echo   desinstalar.cmd "!DEST!" /todo
endlocal
:aviso_dado
if defined DESDE_EXPLORADOR (
    echo.
    pause
)
if defined PAGINA_ORIGINAL chcp %PAGINA_ORIGINAL% >nul 2>&1
(
    if exist "%DEST%\desinstalar.cmd" del /f /q "%DEST%\desinstalar.cmd" >nul 2>&1
    rmdir "%DEST%" >nul 2>&1
    exit /b 0
)

:todo
echo Se ha eliminado la tarea "%TAREA%". Se borra la carpeta "%DEST%" entera,
echo con la configuración y el registro. Un LOG_FILE fuera de ella se conserva.
if defined DESDE_EXPLORADOR (
    echo.
    pause
)
if defined PAGINA_ORIGINAL chcp %PAGINA_ORIGINAL% >nul 2>&1
(
    rmdir /s /q "%DEST%" >nul 2>&1
    if exist "%DEST%\" (
        echo ERROR: no se pudo borrar la carpeta entera: algun archivo esta en uso.
        exit /b 1
    )
    exit /b 0
)

rem ---------------------------------------------------------------- errors
:no_administrador
echo.
echo ERROR: hay que ejecutar desinstalar.cmd como administrador (clic derecho
echo en "desinstalar.cmd", "Ejecutar como administrador").
goto :fallo

:sin_carpeta
setlocal EnableDelayedExpansion
echo.
echo ERROR: la carpeta "!DEST!" no existe. Escriba la carpeta donde está
echo instalado subir-respaldo. Si ya la borró a mano, la tarea se elimina con:
echo   schtasks /Delete /TN "!TAREA!" /F
endlocal
goto :fallo

:tarea_fallida
echo.
echo ERROR: no se pudo eliminar la tarea programada "subir-respaldo".
goto :fallo

:borrado_fallido
setlocal EnableDelayedExpansion
echo.
echo ERROR: no se pudo borrar "!DEST!\!ARCHIVO!". Si la tarea se está
echo ejecutando, espere a que termine y repita.
endlocal
goto :fallo

:no_es_instalacion
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" no contiene subir-respaldo.exe ni subir-respaldo.conf.
endlocal
goto :fallo

:fallo
echo La desinstalación no se ha completado; no se ha eliminado nada más.
set "ESTADO=1"
goto :salir

:uso
call :texto_uso
set "ESTADO=0"
goto :salir

:texto_uso
echo Elimina subir-respaldo y su tarea programada.
echo.
echo   desinstalar.cmd [carpeta] [/todo]
echo.
echo   carpeta  dónde está instalado; por omisión, la de este desinstalar.cmd
echo            si es la del programa instalado, si no "%DEST_OMISION%"
echo   /todo    borra también subir-respaldo.conf (con la contraseña), el
echo            registro y la carpeta entera
echo.
echo Sin /todo se conservan subir-respaldo.conf y el registro.
echo Hay que ejecutarlo como administrador.
exit /b 0

rem ------------------------------------------------------- the folder's checks
rem :carpeta_admisible: the same rules and words as instalar.cmd's.
:carpeta_admisible
if "%DEST:~0,2%"=="\\" goto :ruta_de_red
if "%DEST:~3%"=="" goto :raiz
if /i "%DEST%"=="%SystemRoot%" goto :carpeta_de_windows
if not exist "%DEST%\" exit /b 0
set "AJENO="
for /f "eol=/ delims=" %%N in ('dir /b /ad "%DEST%" 2^>nul') do if not defined AJENO set "AJENO=%%N"
for /f "eol=/ delims=" %%N in ('dir /b /a-d "%DEST%" 2^>nul') do (
    set "PROPIO="
    for %%P in (subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo desinstalar.cmd subir-respaldo.conf subir-respaldo.log subir-respaldo.log.1) do if /i "%%N"=="%%P" set "PROPIO=1"
    if /i "%%~xN"==".pem" set "PROPIO=1"
    if /i "%%~xN"==".crt" set "PROPIO=1"
    if /i "%%~xN"==".cer" set "PROPIO=1"
    if not defined PROPIO if not defined AJENO set "AJENO=%%N"
)
if not defined AJENO exit /b 0
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" contiene "!AJENO!", que no es de subir-respaldo: no se
echo borra nada de ella. Saque de la carpeta lo que no sea de subir-respaldo
echo y repita.
endlocal
exit /b 1

:raiz
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" es la raíz de una unidad; no se borra nada de ella.
endlocal
exit /b 1

:carpeta_de_windows
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" es la carpeta de Windows; no se borra nada de ella.
endlocal
exit /b 1

:ruta_de_red
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" es una carpeta de red; no se borra nada de ella.
endlocal
exit /b 1

rem ---------------------------------------------------------------- the end
rem Plain ASCII from here on (see instalar.cmd).
:salir
if defined DESDE_EXPLORADOR (
    echo.
    pause
)
if defined PAGINA_ORIGINAL chcp %PAGINA_ORIGINAL% >nul 2>&1
exit /b %ESTADO%
