@echo off
rem Installs subir-respaldo from the folder this script was unpacked in:
rem
rem   instalar.cmd [folder] [HH:MM]
rem
rem Copies the program into the folder (default %ProgramFiles%\subir-respaldo),
rem makes Administrators its owner and gives Administrators and SYSTEM full
rem control of it and of all it will hold (named by well-known SID, so that
rem a Windows in any language works). Users may list the folder itself, and
rem read and run the files the package brings (the .exe, whose message
rem table Event Viewer reads in the user's name, the guide, the licences,
rem the sample settings, desinstalar.cmd); what the program and the user
rem make there later (the settings with the password, the password file,
rem the log) inherits Administrators and SYSTEM alone. Explorer then opens
rem the folder for any user without offering "Continue", whose click would
rem add that user to the folder's list for good. Never overwrites an
rem existing subir-respaldo.conf, and registers the nightly task
rem "subir-respaldo" from subir-respaldo-tarea.xml. Another folder or hour
rem is written into a copy of that XML with Windows PowerShell.
rem
rem A drive root, the Windows folder, a network path and any existing
rem folder that holds anything but this program's own files, its settings,
rem its log and certificates are refused before anything is changed: the
rem new permission list replaces the folder's whole list, and would lock out
rem whoever used the files of another program.
rem
rem Every failed step stops the script with a Spanish message and exit
rem status 1. Started from Explorer (double click, "Ejecutar como
rem administrador") it waits for a key before its window closes.
rem
rem The file is UTF-8: the console is switched to code page 65001 before
rem the first accented line and given back its own at the end. Every line
rem above that switch is plain ASCII.
setlocal EnableExtensions DisableDelayedExpansion

rem The console's code page, to give it back ("Active code page: 850", or
rem "Pagina de codigos activa: 850." in Spanish).
set "PAGINA_ORIGINAL="
for /f "tokens=2 delims=:." %%C in ('chcp') do set "PAGINA_ORIGINAL=%%C"
if defined PAGINA_ORIGINAL set "PAGINA_ORIGINAL=%PAGINA_ORIGINAL: =%"
chcp 65001 >nul 2>&1

rem Explorer starts a script as cmd /c "script": its name is then in the
rem command line of the cmd that runs it, which a console's cmd never has.
rem The quotes are taken out first: the name of a folder may hold "&".
set "DESDE_EXPLORADOR="
set "LINEA_CMD="
if defined CMDCMDLINE set "LINEA_CMD=%CMDCMDLINE:"=%"
if defined LINEA_CMD if /i not "%LINEA_CMD:instalar.cmd=%"=="%LINEA_CMD%" set "DESDE_EXPLORADOR=1"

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
setlocal EnableDelayedExpansion
echo ERROR: sobra el argumento "!ARG!".
endlocal
goto :uso_y_fallo

:fin_argumentos
if not defined HORA set "HORA=03:30"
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
rem Spain's clocks go from 02:00 to 03:00 on the last Sunday of March and
rem back from 03:00 to 02:00 on the last Sunday of October: a time from
rem 02:00 to 02:59 does not exist one night and comes twice another.
if "%HH%"=="02" goto :hora_cambio

rem A full path without a trailing "\".
for %%I in ("%DEST%") do set "DEST=%%~fI"
if "%DEST:~-1%"=="\" if not "%DEST:~3%"=="" set "DEST=%DEST:~0,-1%"

rem ---------------------------------------------------------------- checks
rem Messages that hold a path print it with delayed expansion, never
rem through a "set" with quotes of its own: a "&" or ")" in a folder's
rem name would end the line or the block early and run the rest.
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

rem The folder's own checks, shared with desinstalar.cmd (the same rules,
rem the same words).
call :carpeta_admisible
if errorlevel 1 goto :fallo

rem ------------------------------------------------------- task definition
rem The XML as shipped runs %ProgramFiles%\subir-respaldo\subir-respaldo.exe
rem at 03:30. Another folder or hour goes into a copy (UTF-16, as schtasks
rem reads it), the folder escaped for XML. A failed .NET call stops the
rem PowerShell step ($ErrorActionPreference), which then ends with status 1.
set "XML=%SRC%\subir-respaldo-tarea.xml"
if /i "%DEST%"=="%DEST_OMISION%" if "%HORA%"=="03:30" goto :xml_listo
set "XML_TEMPORAL=%TEMP%\subir-respaldo-tarea-%RANDOM%%RANDOM%.xml"
set "SR_XML_ORIGEN=%XML%"
set "SR_XML_DESTINO=%XML_TEMPORAL%"
set "SR_CARPETA=%DEST%"
set "SR_HORA=%HORA%"
powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "$ErrorActionPreference = 'Stop'; try { $x = [IO.File]::ReadAllText($env:SR_XML_ORIGEN); $x = $x.Replace('%%ProgramFiles%%\subir-respaldo', [Security.SecurityElement]::Escape($env:SR_CARPETA)); $x = $x.Replace('T03:30:00</StartBoundary>', 'T' + $env:SR_HORA + ':00</StartBoundary>'); [IO.File]::WriteAllText($env:SR_XML_DESTINO, $x, [Text.Encoding]::Unicode) } catch { Write-Host $_.Exception.Message; exit 1 }"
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

rem Set before the files arrive, so that they inherit it. The owner may
rem always change the list, so Administrators own the folder and what is in
rem it; /reset drops every explicit entry below it (a settings file opened
rem to Users by hand is closed again), /inheritance:r what the parent
rem passes on, and /grant:r writes the only entries left: full control for
rem Administrators and SYSTEM on the folder and, inherited, on every file
rem in it; for Users read and list on the folder alone (no (OI)(CI): not
rem inherited), which is what Explorer needs to open it without asking.
rem S-1-5-32-544 is the Administrators group, S-1-5-18 is SYSTEM,
rem S-1-5-32-545 is Users, in every language.
icacls "%DEST%" /setowner *S-1-5-32-544 /T /C /Q >nul
if errorlevel 1 goto :permisos_fallidos
icacls "%DEST%" /reset /T /C /Q >nul
if errorlevel 1 goto :permisos_fallidos
icacls "%DEST%" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:RX /Q >nul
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

rem The package's own files hold no secret: Users (S-1-5-32-545) may read
rem them (and run the .exe: Event Viewer, run by a user, reads the message
rem table of the event source from it). Each gets its own entry; nothing
rem else in the folder does.
for %%F in (subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo desinstalar.cmd) do (
    icacls "%DEST%\%%F" /grant *S-1-5-32-545:RX /Q >nul
    if errorlevel 1 goto :permisos_fallidos
)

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
echo subir-respaldo quedó instalado en "%DEST%".
echo La tarea programada "%TAREA%" lo ejecutará todos los días a las %HORA%,
echo como SYSTEM. La configuración, la contraseña y el registro solo los
echo pueden leer los Administradores y SYSTEM; el programa y esta guía, todos.
echo.
echo Pasos siguientes, en un símbolo del sistema abierto como administrador:
echo.
if exist "%DEST%\subir-respaldo.conf" goto :configuracion_existe
echo  1. Cree la configuración a partir del ejemplo y escriba en ella el
echo     servidor, el usuario, la contraseña y las carpetas:
echo       cd /d "%DEST%"
echo       copy subir-respaldo.conf.ejemplo subir-respaldo.conf
echo       notepad subir-respaldo.conf
goto :siguiente
:configuracion_existe
echo  1. Ya había un subir-respaldo.conf: se ha conservado sin cambios.
echo     Revíselo si hace falta (EXIT_STATUS_BY_VERDICT = sí, como en el
echo     ejemplo, hace que una noche fallida no se vea como 0):
echo       cd /d "%DEST%"
echo       notepad subir-respaldo.conf
:siguiente
echo  2. Compruebe la configuración sin subir ni borrar nada:
echo       subir-respaldo.exe --comprobar
echo  3. Ejecute la tarea y vea su "Último resultado":
echo       schtasks /Run /TN "%TAREA%"
echo       schtasks /Query /TN "%TAREA%" /V /FO LIST
echo     0 = correcta; 3 = con fallos; 4 = sin sesión (servidor, certificado o
echo     contraseña); 5 = no se ejecutó porque otra ejecución usaba la carpeta;
echo     130 = cancelada; 1 o 2 = error del programa o de la configuración.
echo     0x41301 = todavía en marcha; 0x41303 = aún no se ha ejecutado.
echo  4. Pregunte por la última ejecución (0 = correcta y reciente):
echo       subir-respaldo.exe --estado
echo     o lea el registro:
echo       notepad "%DEST%\subir-respaldo.log"
echo.
echo Todo esto se explica en LEEME.txt, el de esta carpeta descomprimida:
setlocal EnableDelayedExpansion
echo   "!SRC!\LEEME.txt"
endlocal
echo (la instalada es igual y la puede abrir cualquier usuario).
set "ESTADO=0"
goto :salir

rem ---------------------------------------------------------------- errors
:hora_mala
setlocal EnableDelayedExpansion
echo ERROR: la hora "!HORA!" no es válida: escríbala como HH:MM, de 00:00 a 23:59.
endlocal
goto :uso_y_fallo

:hora_cambio
setlocal EnableDelayedExpansion
echo ERROR: la hora "!HORA!" no sirve: de 02:00 a 02:59 el cambio de hora se la
echo salta una noche de marzo y la repite una de octubre. Elija otra, por
echo ejemplo 03:30.
endlocal
goto :uso_y_fallo

:no_administrador
echo.
echo ERROR: hay que ejecutar instalar.cmd como administrador (clic derecho en
echo "instalar.cmd", "Ejecutar como administrador").
goto :fallo

:falta_archivo
setlocal EnableDelayedExpansion
echo.
echo ERROR: falta !ARCHIVO! junto a instalar.cmd, en "!SRC!".
echo Descomprima de nuevo el paquete completo (clic derecho en el .zip,
echo "Extraer todo") y ejecute instalar.cmd desde la carpeta extraída.
endlocal
goto :fallo

:carpeta_es_archivo
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" existe y no es una carpeta.
endlocal
goto :fallo

:carpeta_no_creada
setlocal EnableDelayedExpansion
echo.
echo ERROR: no se pudo crear la carpeta "!DEST!".
endlocal
goto :fallo

:permisos_fallidos
setlocal EnableDelayedExpansion
echo.
echo ERROR: no se pudieron dejar los permisos de "!DEST!" solo para
echo Administradores y SYSTEM.
endlocal
goto :fallo

:copia_fallida
setlocal EnableDelayedExpansion
echo.
echo ERROR: no se pudo copiar !ARCHIVO! en "!DEST!". Si la tarea se está
echo ejecutando, espere a que termine y repita la instalación.
endlocal
goto :fallo

:fuente_fallida
echo.
echo ERROR: no se pudo registrar el origen de eventos "subir-respaldo" en el
echo Registro de Windows.
goto :fallo

:tarea_fallida
echo.
echo ERROR: no se pudo registrar la tarea programada "subir-respaldo" (el
echo mensaje de schtasks está encima).
goto :fallo

:xml_fallido
setlocal EnableDelayedExpansion
echo.
echo ERROR: no se pudo preparar la definición de la tarea para "!DEST!" a las
echo !HORA!: hace falta Windows PowerShell (su mensaje, si lo hay, está encima).
endlocal
goto :fallo

:fallo
if defined XML_TEMPORAL del /f /q "%XML_TEMPORAL%" >nul 2>&1
echo La instalación no se ha completado.
set "ESTADO=1"
goto :salir

:uso
call :texto_uso
set "ESTADO=0"
goto :salir

:uso_y_fallo
echo.
call :texto_uso
set "ESTADO=1"
goto :salir

:texto_uso
echo Instala subir-respaldo y su tarea programada nocturna.
echo.
echo   instalar.cmd [carpeta] [HH:MM]
echo.
echo   carpeta  dónde instalarlo; por omisión "%DEST_OMISION%"
echo            (una carpeta nueva, o una que solo tenga subir-respaldo)
echo   HH:MM    hora de la tarea diaria; por omisión 03:30, nunca de 02:00 a
echo            02:59 (el cambio de hora se la salta en marzo y la repite
echo            en octubre)
echo.
echo Hay que ejecutarlo como administrador, desde la carpeta descomprimida.
echo Nunca reemplaza un subir-respaldo.conf que ya exista.
exit /b 0

rem ------------------------------------------------------- the folder's checks
rem :carpeta_admisible: status 0 when DEST may hold subir-respaldo, else 1
rem after its ERROR line. Refused: a drive root, the Windows folder, a
rem network path, and a folder that holds anything but the program's own
rem files, subir-respaldo.conf, the log (and its older half) and
rem certificates for CA_FILE (.pem, .crt, .cer). A subfolder is foreign too.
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
echo ERROR: "!DEST!" ya existe y contiene "!AJENO!", que no es de
echo subir-respaldo. Elija una carpeta nueva (por ejemplo la de omisión,
echo "!DEST_OMISION!"): sus permisos se reemplazan por completo.
endlocal
exit /b 1

:raiz
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" es la raíz de una unidad; elija una carpeta propia, por
echo ejemplo "!DEST_OMISION!".
endlocal
exit /b 1

:carpeta_de_windows
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" es la carpeta de Windows; elija una carpeta propia, por
echo ejemplo "!DEST_OMISION!".
endlocal
exit /b 1

:ruta_de_red
setlocal EnableDelayedExpansion
echo.
echo ERROR: "!DEST!" es una carpeta de red; instálelo en un disco de este
echo equipo, por ejemplo en "!DEST_OMISION!".
endlocal
exit /b 1

rem ---------------------------------------------------------------- the end
rem Every way out: wait for a key when Explorer opened this window, give the
rem console its code page back, end with ESTADO. Plain ASCII from here on:
rem the lines after the code page is restored are read in it.
:salir
if defined DESDE_EXPLORADOR (
    echo.
    pause
)
if defined PAGINA_ORIGINAL chcp %PAGINA_ORIGINAL% >nul 2>&1
exit /b %ESTADO%
