@echo off
rem Installs subir-respaldo from the folder this script was unpacked in:
rem
rem   instalar.cmd [folder] [HH:MM]
rem
rem Copies the program into the folder (default %ProgramFiles%\subir-respaldo),
rem leaves that folder to Administrators and SYSTEM only (named by well-known
rem SID, so that a Windows in any language works), never overwrites an
rem existing subir-respaldo.conf, and registers the nightly task
rem "subir-respaldo" from subir-respaldo-tarea.xml. Another folder or hour is
rem written into a copy of that XML with Windows PowerShell. Every failed
rem step stops the script with a Spanish message and exit status 1.
rem The messages are plain ASCII: the console's code page does not matter.
setlocal EnableExtensions DisableDelayedExpansion

set "SRC=%~dp0"
set "SRC=%SRC:~0,-1%"
set "TAREA=subir-respaldo"
set "DEST_OMISION=%ProgramFiles%\subir-respaldo"
set "DEST="
set "HORA="
set "XML_TEMPORAL="

rem ---------------------------------------------------------------- arguments
:argumentos
if "%~1"=="" goto :fin_argumentos
set "ARG=%~1"
if "%ARG%"=="/?" goto :uso
if /i "%ARG%"=="-h" goto :uso
if /i "%ARG%"=="--help" goto :uso
rem An argument that begins with a digit is the hour, "HH:MM" (checked
rem below); a folder begins with a drive letter, a "\" or a name.
set "PRIMERO=%ARG:~0,1%"
if "%PRIMERO%" geq "0" if "%PRIMERO%" leq "9" goto :argumento_hora
if defined DEST goto :sobra_argumento
set "DEST=%ARG%"
shift
goto :argumentos

:argumento_hora
if defined HORA goto :sobra_argumento
set "HORA=%ARG%"
shift
goto :argumentos

:sobra_argumento
echo ERROR: sobra el argumento "%ARG%".
goto :uso_y_fallo

:fin_argumentos
if not defined HORA set "HORA=02:00"
if not defined DEST set "DEST=%DEST_OMISION%"

rem Two digits, a colon, two digits; 00:00 to 23:59. "1" in front keeps
rem set /a from reading "08" as octal; a number that does not come back as
rem written held a non-digit (the status of set /a is not relied on: Wine's
rem differs).
if not "%HORA:~2,1%"==":" goto :hora_mala
if not "%HORA:~5%"=="" goto :hora_mala
set "HH=%HORA:~0,2%"
set "MM=%HORA:~3,2%"
set "NH="
set "NM="
set /a "NH=1%HH%" >nul 2>&1
set /a "NM=1%MM%" >nul 2>&1
if not "%NH%"=="1%HH%" goto :hora_mala
if not "%NM%"=="1%MM%" goto :hora_mala
if %NH% gtr 123 goto :hora_mala
if %NM% gtr 159 goto :hora_mala

rem A full path without a trailing "\".
for %%I in ("%DEST%") do set "DEST=%%~fI"
if "%DEST:~-1%"=="\" if not "%DEST:~3%"=="" set "DEST=%DEST:~0,-1%"

rem ---------------------------------------------------------------- checks
rem Every message with a path in it is set outside any parenthesised block:
rem a folder such as "subir-respaldo (1)" would end the block early.
rem "net session" needs the Server service; fltmc answers an administrator
rem without it (Wine has no fltmc, and its "net session" succeeds).
net session >nul 2>&1
if errorlevel 1 fltmc >nul 2>&1
if errorlevel 1 goto :no_administrador

for %%F in (subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo subir-respaldo-tarea.xml desinstalar.cmd) do (
    if not exist "%SRC%\%%F" (
        set "ARCHIVO=%%F"
        goto :falta_archivo
    )
)

rem ------------------------------------------------------- task definition
rem The XML as shipped runs %ProgramFiles%\subir-respaldo\subir-respaldo.exe
rem at 02:00. Another folder or hour goes into a copy (UTF-16, as schtasks
rem reads it), the folder escaped for XML.
set "XML=%SRC%\subir-respaldo-tarea.xml"
if /i "%DEST%"=="%DEST_OMISION%" if "%HORA%"=="02:00" goto :xml_listo
set "XML_TEMPORAL=%TEMP%\subir-respaldo-tarea-%RANDOM%%RANDOM%.xml"
set "SR_XML_ORIGEN=%XML%"
set "SR_XML_DESTINO=%XML_TEMPORAL%"
set "SR_CARPETA=%DEST%"
set "SR_HORA=%HORA%"
powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "$x = [IO.File]::ReadAllText($env:SR_XML_ORIGEN); $x = $x.Replace('%%ProgramFiles%%\subir-respaldo', [Security.SecurityElement]::Escape($env:SR_CARPETA)); $x = $x.Replace('T02:00:00</StartBoundary>', 'T' + $env:SR_HORA + ':00</StartBoundary>'); [IO.File]::WriteAllText($env:SR_XML_DESTINO, $x, [Text.Encoding]::Unicode)"
if errorlevel 1 goto :xml_fallido
if not exist "%XML_TEMPORAL%" goto :xml_fallido
set "XML=%XML_TEMPORAL%"
:xml_listo

rem ---------------------------------------------------------------- folder
if exist "%DEST%\" goto :carpeta_existe
if exist "%DEST%" goto :carpeta_es_archivo
mkdir "%DEST%"
if errorlevel 1 goto :carpeta_no_creada
:carpeta_existe

rem Set before the files arrive, so that they inherit it. S-1-5-32-544 is
rem the Administrators group, S-1-5-18 is SYSTEM, in every language.
icacls "%DEST%" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F >nul
if errorlevel 1 goto :permisos_fallidos

rem ---------------------------------------------------------------- files
rem Run again from the installed folder, there is nothing to copy.
if /i "%SRC%"=="%DEST%" goto :copiado
for %%F in (subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo desinstalar.cmd) do (
    copy /b /y "%SRC%\%%F" "%DEST%\%%F" >nul
    if errorlevel 1 (
        set "ARCHIVO=%%F"
        goto :copia_fallida
    )
)
:copiado

rem ---------------------------------------------------------------- event source
rem Each run ends with an entry in the Application log under this source;
rem the .exe holds the message table that Event Viewer shows it with.
set "FUENTE=HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\subir-respaldo"
reg add "%FUENTE%" /v EventMessageFile /t REG_EXPAND_SZ /d "%DEST%\subir-respaldo.exe" /f >nul
if errorlevel 1 goto :fuente_fallida
reg add "%FUENTE%" /v TypesSupported /t REG_DWORD /d 7 /f >nul
if errorlevel 1 goto :fuente_fallida

rem ---------------------------------------------------------------- task
schtasks /Create /TN "%TAREA%" /XML "%XML%" /F >nul
if errorlevel 1 goto :tarea_fallida
if defined XML_TEMPORAL del /f /q "%XML_TEMPORAL%" >nul 2>&1

rem ---------------------------------------------------------------- next
echo.
echo subir-respaldo quedo instalado en "%DEST%".
echo La tarea programada "%TAREA%" lo ejecutara todos los dias a las %HORA%,
echo como SYSTEM. La carpeta solo es accesible para Administradores y SYSTEM.
echo.
echo Pasos siguientes, en este simbolo del sistema de administrador:
echo.
if exist "%DEST%\subir-respaldo.conf" goto :configuracion_existe
echo  1. Cree la configuracion a partir del ejemplo y escriba en ella el
echo     servidor, el usuario, la contrasena y las carpetas:
echo       cd /d "%DEST%"
echo       copy subir-respaldo.conf.ejemplo subir-respaldo.conf
echo       notepad subir-respaldo.conf
goto :siguiente
:configuracion_existe
echo  1. Ya habia un subir-respaldo.conf: se ha conservado sin cambios.
echo     Reviselo si hace falta:
echo       cd /d "%DEST%"
echo       notepad subir-respaldo.conf
:siguiente
echo  2. Pruebelo una vez a mano. Es una ejecucion real: con AUTO_DELETE
echo     activado borra las copias locales de lo que se haya subido.
echo       subir-respaldo.exe
echo  3. Ejecute la tarea y vea su resultado, "Ultimo resultado", 0 = bien:
echo       schtasks /Run /TN "%TAREA%"
echo       schtasks /Query /TN "%TAREA%" /V /FO LIST
echo  4. Lea el registro, el archivo de LOG_FILE, con PowerShell:
echo       Get-Content "%DEST%\subir-respaldo.log" -Encoding UTF8 -Tail 40
echo     o pregunte por la ultima ejecucion (0 = correcta y reciente):
echo       subir-respaldo.exe --estado
echo.
echo Todo esto se explica en "%DEST%\LEEME.txt".
exit /b 0

rem ---------------------------------------------------------------- errors
:hora_mala
echo ERROR: la hora "%HORA%" no es valida: escribala como HH:MM, de 00:00 a 23:59.
goto :uso_y_fallo

:no_administrador
set "MSG=hay que ejecutar instalar.cmd como administrador (clic derecho en Simbolo del sistema, Ejecutar como administrador)."
goto :fallo

:falta_archivo
set "MSG=falta %ARCHIVO% junto a instalar.cmd, en "%SRC%". Descomprima de nuevo el paquete completo."
goto :fallo

:carpeta_es_archivo
set "MSG="%DEST%" existe y no es una carpeta."
goto :fallo

:carpeta_no_creada
set "MSG=no se pudo crear la carpeta "%DEST%"."
goto :fallo

:permisos_fallidos
set "MSG=no se pudieron dejar los permisos de "%DEST%" solo para Administradores y SYSTEM."
goto :fallo

:copia_fallida
set "MSG=no se pudo copiar %ARCHIVO% en "%DEST%". Si la tarea se esta ejecutando, espere a que termine y repita la instalacion."
goto :fallo

:fuente_fallida
set "MSG=no se pudo registrar el origen de eventos "subir-respaldo" en el Registro de Windows."
goto :fallo

:tarea_fallida
set "MSG=no se pudo registrar la tarea programada "%TAREA%" (el mensaje de schtasks esta encima)."
goto :fallo

:xml_fallido
set "MSG=no se pudo preparar la definicion de la tarea para "%DEST%" a las %HORA%: hace falta Windows PowerShell."
goto :fallo

:fallo
if defined XML_TEMPORAL del /f /q "%XML_TEMPORAL%" >nul 2>&1
setlocal EnableDelayedExpansion
echo.
echo ERROR: !MSG!
echo La instalacion no se ha completado.
exit /b 1

:uso
call :texto_uso
exit /b 0

:uso_y_fallo
echo.
call :texto_uso
exit /b 1

:texto_uso
echo Instala subir-respaldo y su tarea programada nocturna.
echo.
echo   instalar.cmd [carpeta] [HH:MM]
echo.
echo   carpeta  donde instalarlo; por omision "%DEST_OMISION%"
echo   HH:MM    hora de la tarea diaria; por omision 02:00
echo.
echo Hay que ejecutarlo como administrador, desde la carpeta descomprimida.
echo Nunca reemplaza un subir-respaldo.conf que ya exista.
exit /b 0
