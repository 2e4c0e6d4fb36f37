#!/usr/bin/env bash
# The files of the Windows package (packaging/windows/), checked as far as
# Linux and Wine can see them.
#
#   task_xml_check.sh SETTINGS_KEYS_TOOL [WORK]
#
# SETTINGS_KEYS_TOOL is the Windows build's settings_keys_tool.exe, which
# tells the settings keys the program takes on Windows.
#
# From the files' text (task_xml_check.py), with the keys asked of the
# program under Wine, in the build's prefix:
#   - LEEME.txt and the sample settings are UTF-8 with a BOM (Notepad keeps
#     saving them as UTF-8, which settings_file.cpp reads), CRLF only, lines
#     of at most 78 characters; the .cmd files are UTF-8 without a BOM, CRLF
#     only, plain ASCII up to their switch to code page 65001 and after
#     they give the console its own back (cmd reads each line in the code
#     page of the moment).
#   - The sample holds every key that the program takes on Windows once,
#     and no other, but FTP_PASS_DPAPI, which takes FTP_PASS's place, shown
#     in a comment; the guide names every such key.
#   - The task XML is UTF-16 LE with a BOM and CRLF, well-formed, valid
#     element by element against the Task Scheduler schema as Microsoft
#     documents it (which children each element may hold, and in which
#     order where the schema has a sequence), and holds the values that
#     Wine does not keep (trigger, account, action).
# Under Wine, in a prefix of its own made for this run:
#   - schtasks /Create /XML accepts the task, and the definition Wine stores
#     holds its settings; a truncated copy of the XML is refused.
#   - instalar.cmd from an unpacked package (a dummy .exe) copies the files
#     into %ProgramFiles%\subir-respaldo, registers the task, and keeps an
#     existing subir-respaldo.conf; a bad hour, a missing file, a spare
#     argument, a drive root, the Windows folder, a network path and an
#     existing folder with another program's files (".", started in
#     System32, among them) stop it with status 1 and its message, the
#     foreign files untouched; a folder whose name holds "&" shows whole
#     in the message and runs nothing; started as Explorer starts it, it
#     waits for a key.
#   - desinstalar.cmd, run from the installed folder, removes the task and
#     the program's files and keeps subir-respaldo.conf; with /todo the whole
#     folder goes; without a folder, an installed copy elsewhere removes its
#     own installation; a folder that is not an installation, one that
#     does not exist and one that holds another program's files are
#     refused before anything is removed: the task stays.
#
# What Wine cannot show, and so is not checked here:
#   - Wine 8's schtasks keeps no trigger, principal or action of an XML task
#     (it stores <Triggers/>, an empty <Principal> and <Exec/>), prints
#     nothing for /Query, refuses /Change /ST, and says a task exists on
#     /Query whether it does or not. The daily 03:30 trigger, SYSTEM
#     (S-1-5-18) with the highest run level, the command and its working
#     folder are checked in the XML text only; WakeToRun, StartWhenAvailable
#     and the battery settings are read back from Wine's stored copy, but
#     whether a machine wakes or a missed run starts late is not seen.
#   - Wine's icacls is a stub that succeeds without doing anything: the
#     owner, the folder's list and each file's rights are worked out from
#     the script's icacls commands (acl_check.py), not seen on a disk, and
#     every Wine user is an administrator ("net session" succeeds): the
#     folder's permissions and the refusal of a user who is not an
#     administrator are not tested.
#   - Wine's powershell.exe is a stub that does nothing: instalar.cmd with
#     another folder or hour (written into a copy of the XML by Windows
#     PowerShell) is seen only to stop with its message here.
#   - Wine's cmd has no console code page to switch (chcp answers 0) and
#     shows the scripts' accents garbled: messages are matched on their
#     plain-ASCII parts, and how they read on a Spanish console is not seen.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/windows/env.sh"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$here/../.." && pwd)
package="$repo_dir/packaging/windows"
usage="usage: task_xml_check.sh SETTINGS_KEYS_TOOL [WORK]"
keys_tool=$(realpath "${1:?$usage}")
work=$(realpath -m "${2:-$(mktemp -d /tmp/subir-task-check.XXXXXX)}")
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ------------------------------------------------------------ the files
echo "== Package files: encodings, line ends, settings keys, task XML"
python3 "$here/task_xml_check.py" "$package" wine "$keys_tool" || fail "package files (above)"
echo "== instalar.cmd's permissions, as Windows would apply its icacls commands"
python3 "$here/acl_check.py" "$package/instalar.cmd" || fail "instalar.cmd's permissions (above)"

# ------------------------------------------------------------ under Wine
# A prefix of this run's own: the task store and C:\Program Files of the
# other Windows tests stay untouched.
export WINEPREFIX="$work/wine"
echo "== Wine prefix for the package check"
wine wineboot --init >/dev/null 2>&1 || true
# A new prefix does not start the Task Scheduler service by itself (schtasks
# then fails with 0x80041315), and just after wineboot the service database
# is locked: this prefix's server is restarted first. Windows always runs it.
wineserver -k 2>/dev/null || true
wine net start schedule >/dev/null 2>&1 || fail "Wine's Task Scheduler service did not start"
trap 'wineserver -k 2>/dev/null || true' EXIT
drive_c="$WINEPREFIX/drive_c"
tasks="$drive_c/windows/system32/tasks"
installed="$drive_c/Program Files/subir-respaldo"

# z_path PATH: a Unix path as Wine's Z: drive shows it.
z_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# wine_cmd OUT SCRIPT [ARG...]: runs a .cmd under Wine's cmd; its output,
# without CRs, in OUT; prints the exit status.
wine_cmd() {
    local out=$1
    shift
    local status=0
    # "call": Wine's cmd /c alone does not find a script whose path holds
    # a blank and a parenthesis ("paquete (1)", as a browser names a second
    # download).
    wine cmd /c call "$@" </dev/null >"$out.raw" 2>&1 || status=$?
    tr -d '\r' <"$out.raw" >"$out"
    echo "$status"
}

echo "== Wine: schtasks /Create /XML"
status=0
wine schtasks /Create /TN "subir-respaldo-check" /XML "$(z_path "$package/subir-respaldo-tarea.xml")" /F \
    >"$work/create.out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    fail "schtasks refused the task XML (status $status): $(cat "$work/create.out")"
elif [ ! -f "$tasks/subir-respaldo-check" ]; then
    fail "schtasks accepted the task XML but stored no task"
else
    # What Wine keeps of the XML: the settings, parsed from it.
    for setting in '<WakeToRun>true</WakeToRun>' '<StartWhenAvailable>true</StartWhenAvailable>' \
        '<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>' \
        '<ExecutionTimeLimit>PT12H</ExecutionTimeLimit>' \
        '<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>' \
        '<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>' \
        '<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>'; do
        grep -qF "$setting" "$tasks/subir-respaldo-check" || fail "Wine's stored task lacks $setting"
    done
fi
# The same file cut short must be refused, or acceptance says nothing.
# Two thirds of it, cut at a whole UTF-16 unit.
xml_size=$(stat -c %s "$package/subir-respaldo-tarea.xml")
head -c $((xml_size * 2 / 3 / 2 * 2)) "$package/subir-respaldo-tarea.xml" >"$work/truncated.xml"
if wine schtasks /Create /TN "subir-respaldo-truncated" /XML "$(z_path "$work/truncated.xml")" /F \
    >/dev/null 2>&1; then
    fail "schtasks accepted a truncated task XML: its acceptance proves nothing"
fi
wine schtasks /Delete /TN "subir-respaldo-check" /F >/dev/null 2>&1 || true

# An unpacked package: the folder's files, a dummy .exe and licences.
unpacked="$work/paquete (1)"
mkdir -p "$unpacked"
cp "$package"/* "$unpacked/"
printf 'no es un programa\r\n' >"$unpacked/subir-respaldo.exe"
printf 'licencias\r\n' >"$unpacked/LICENCIAS.txt"
installer="$(z_path "$unpacked/instalar.cmd")"

echo "== Wine: instalar.cmd"
status=$(wine_cmd "$work/install1.out" "$installer")
[ "$status" -eq 0 ] || fail "instalar.cmd ended with status $status: $(cat "$work/install1.out")"
for file in subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo desinstalar.cmd; do
    cmp -s "$unpacked/$file" "$installed/$file" || fail "instalar.cmd did not copy $file whole"
done
[ ! -e "$installed/subir-respaldo.conf" ] || fail "instalar.cmd made a subir-respaldo.conf"
[ -f "$tasks/subir-respaldo" ] || fail "instalar.cmd registered no task"
grep -q 'notepad subir-respaldo.conf' "$work/install1.out" || fail "instalar.cmd does not say what to do next"
# The guide it points to is the unpacked one, which every user can open.
grep -qF "$(z_path "$unpacked")\LEEME.txt" "$work/install1.out" ||
    fail "instalar.cmd does not point to the unpacked LEEME.txt: $(cat "$work/install1.out")"
# The event source: the installed .exe's message table, every entry type.
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\subir-respaldo'
wine reg query "$event_source" </dev/null 2>/dev/null | tr -d '\r' >"$work/source.out" || true
grep -qiE 'EventMessageFile[[:space:]]+REG_EXPAND_SZ[[:space:]]+C:\\Program Files\\subir-respaldo\\subir-respaldo\.exe$' \
    "$work/source.out" || fail "instalar.cmd did not register the event source's message file: $(cat "$work/source.out")"
grep -qiE 'TypesSupported[[:space:]]+REG_DWORD[[:space:]]+0x7$' "$work/source.out" ||
    fail "instalar.cmd did not register the event source's types: $(cat "$work/source.out")"

# A second run keeps the settings the user wrote.
printf 'FTP_HOST = mio.example.net\r\nFTP_PASS = mía\r\n' >"$installed/subir-respaldo.conf"
cp "$installed/subir-respaldo.conf" "$work/conf.before"
status=$(wine_cmd "$work/install2.out" "$installer")
[ "$status" -eq 0 ] || fail "instalar.cmd run again ended with status $status: $(cat "$work/install2.out")"
cmp -s "$work/conf.before" "$installed/subir-respaldo.conf" || fail "instalar.cmd changed an existing subir-respaldo.conf"

# Steps that must stop it: arguments | message | what the run starts from.
incomplete="$work/incompleto"
mkdir -p "$incomplete"
cp "$unpacked"/* "$incomplete/"
rm "$incomplete/LICENCIAS.txt"
while IFS='|' read -r script args message; do
    # shellcheck disable=SC2086  # the arguments are words of the table
    status=$(wine_cmd "$work/refused.out" "$script" $args)
    if [ "$status" -ne 1 ]; then
        fail "instalar.cmd $args: status $status, expected 1"
    elif ! grep -qF "$message" "$work/refused.out"; then
        fail "instalar.cmd $args: no \"$message\" in: $(cat "$work/refused.out")"
    fi
done <<EOF
$installer|25:00|la hora "25:00" no es v
$installer|2a:00|la hora "2a:00" no es v
$installer|3:30|la hora "3:30" no es v
$installer|C:\\uno C:\\dos|sobra el argumento "C:\\dos"
$(z_path "$incomplete/instalar.cmd")||ERROR: falta LICENCIAS.txt
$installer|02:30|la hora "02:30" no sirve
$installer|04:15|hace falta Windows PowerShell
EOF
cmp -s "$work/conf.before" "$installed/subir-respaldo.conf" || fail "a refused instalar.cmd touched subir-respaldo.conf"

# Folders it must never take, whatever they hold: each refused with its
# message before anything is changed. One holds another program's file
# beside a name of ours; its name has "&" and ")" in it, which must show
# whole in the message and run nothing.
foreign="$drive_c/Mi & Co (1)"
mkdir -p "$foreign" "$drive_c/solo carpeta/sub"
printf 'datos\r\n' >"$foreign/facturas.dat"
printf 'otro\r\n' >"$foreign/LEEME.txt"
while IFS='|' read -r folder message; do
    status=$(wine_cmd "$work/refused.out" "$installer" "$folder")
    if [ "$status" -ne 1 ]; then
        fail "instalar.cmd $folder: status $status, expected 1: $(cat "$work/refused.out")"
    elif ! grep -qF "$message" "$work/refused.out"; then
        fail "instalar.cmd $folder: no \"$message\" in: $(cat "$work/refused.out")"
    fi
done <<'FOLDERS'
C:\|"C:\" es la ra
C:\windows|"C:\windows" es la carpeta de Windows
\\servidor\compartida\subir|"\\servidor\compartida\subir" es una carpeta de red
C:\windows\system32|"C:\windows\system32" ya existe y contiene
C:\Mi & Co (1)|"C:\Mi & Co (1)" ya existe y contiene "facturas.dat"
C:\solo carpeta|"C:\solo carpeta" ya existe y contiene "sub"
FOLDERS
[ "$(cat "$foreign/LEEME.txt")" = "$(printf 'otro\r')" ] && [ -f "$foreign/facturas.dat" ] ||
    fail "a refused instalar.cmd touched another program's files"
# "." from an administrator's console, whose working folder is System32.
status=0
wine cmd /c cd /d 'C:\windows\system32' '&&' call "$installer" . </dev/null >"$work/dot.raw" 2>&1 ||
    status=$?
tr -d '\r' <"$work/dot.raw" >"$work/dot.out"
[ "$status" -eq 1 ] && grep -qF 'ya existe y contiene' "$work/dot.out" ||
    fail "instalar.cmd . from System32: status $status: $(cat "$work/dot.out")"
# A new folder with "&" in its name gets as far as the task's definition
# (Wine has no PowerShell), its name whole in the message.
status=$(wine_cmd "$work/ampersand.out" "$installer" 'C:\Nueva & Co (2)')
[ "$status" -eq 1 ] && grep -qF '"C:\Nueva & Co (2)" a las' "$work/ampersand.out" ||
    fail "instalar.cmd into a new folder with & in its name: status $status: $(cat "$work/ampersand.out")"

# Started as Explorer starts it (cmd /c "script"), it waits for a key on
# its way out; from a console it does not. Wine's cmd keeps no CMDCMDLINE
# of its own, so the one Explorer would give is set here.
CMDCMDLINE="C:\windows\system32\cmd.exe /c \"\"$installer\" 25:00\"" \
    wine cmd /c call "$installer" 25:00 </dev/null >"$work/explorer.raw" 2>&1 || true
grep -qi 'press any key\|presione una tecla' "$work/explorer.raw" ||
    fail "instalar.cmd started from Explorer did not wait for a key: $(cat "$work/explorer.raw")"
! grep -qi 'press any key\|presione una tecla' "$work/refused.out" ||
    fail "instalar.cmd started from a console waited for a key"

echo "== Wine: desinstalar.cmd"
status=$(wine_cmd "$work/uninstall1.out" 'C:\Program Files\subir-respaldo\desinstalar.cmd')
[ "$status" -eq 0 ] || fail "desinstalar.cmd ended with status $status: $(cat "$work/uninstall1.out")"
[ ! -e "$tasks/subir-respaldo" ] || fail "desinstalar.cmd left the task"
if wine reg query "$event_source" </dev/null >/dev/null 2>&1; then
    fail "desinstalar.cmd left the event source"
fi
for file in subir-respaldo.exe LEEME.txt LICENCIAS.txt subir-respaldo.conf.ejemplo desinstalar.cmd; do
    [ ! -e "$installed/$file" ] || fail "desinstalar.cmd left $file"
done
cmp -s "$work/conf.before" "$installed/subir-respaldo.conf" || fail "desinstalar.cmd did not keep subir-respaldo.conf"
# The copy that ran is gone: /todo is offered from the unpacked package.
grep -qF 'desinstalar.cmd "C:\Program Files\subir-respaldo" /todo' "$work/uninstall1.out" ||
    fail "desinstalar.cmd does not say how to remove the settings too: $(cat "$work/uninstall1.out")"

# /todo, from the unpacked package, after a new install.
status=$(wine_cmd "$work/install3.out" "$installer")
[ "$status" -eq 0 ] || fail "instalar.cmd over a kept subir-respaldo.conf ended with status $status"
printf 'registro\n' >"$installed/subir-respaldo.log"
status=$(wine_cmd "$work/uninstall2.out" "$(z_path "$unpacked/desinstalar.cmd")" /todo)
[ "$status" -eq 0 ] || fail "desinstalar.cmd /todo ended with status $status: $(cat "$work/uninstall2.out")"
[ ! -e "$installed" ] || fail "desinstalar.cmd /todo left $installed"
[ -f "$unpacked/desinstalar.cmd" ] || fail "desinstalar.cmd /todo removed the unpacked package's copy"

# Without a folder, the installed copy of desinstalar.cmd removes the
# installation it sits in, wherever that is, and leaves the default one.
status=$(wine_cmd "$work/install4.out" "$installer")
[ "$status" -eq 0 ] || fail "instalar.cmd after /todo ended with status $status"
other="$drive_c/otra carpeta"
mkdir -p "$other"
cp "$unpacked/subir-respaldo.exe" "$unpacked/desinstalar.cmd" "$work/conf.before" "$other/"
mv "$other/conf.before" "$other/subir-respaldo.conf"
status=$(wine_cmd "$work/uninstall3.out" 'C:\otra carpeta\desinstalar.cmd')
[ "$status" -eq 0 ] || fail "desinstalar.cmd in another folder ended with status $status: $(cat "$work/uninstall3.out")"
[ ! -e "$other/subir-respaldo.exe" ] || fail "desinstalar.cmd in another folder did not remove its own installation"
[ -f "$other/subir-respaldo.conf" ] || fail "desinstalar.cmd in another folder did not keep subir-respaldo.conf"
[ -f "$installed/subir-respaldo.exe" ] || fail "desinstalar.cmd in another folder removed the default installation"

# Folders that are not an installation, or not only one, lose nothing,
# and the task stays: a mistyped folder must not leave the installed
# program without its night.
status=$(wine_cmd "$work/install5.out" "$installer")
[ "$status" -eq 0 ] || fail "instalar.cmd again ended with status $status"
mkdir -p "$drive_c/ajena"
printf 'de otro programa\r\n' >"$drive_c/ajena/LEEME.txt"
cp "$unpacked/subir-respaldo.exe" "$foreign/"
uninstaller="$(z_path "$unpacked/desinstalar.cmd")"
while IFS='|' read -r folder message; do
    status=$(wine_cmd "$work/uninstall4.out" "$uninstaller" "$folder" /todo)
    if [ "$status" -ne 1 ]; then
        fail "desinstalar.cmd $folder /todo: status $status, expected 1: $(cat "$work/uninstall4.out")"
    elif ! grep -qF "$message" "$work/uninstall4.out"; then
        fail "desinstalar.cmd $folder /todo: no \"$message\" in: $(cat "$work/uninstall4.out")"
    fi
    [ -f "$tasks/subir-respaldo" ] || fail "desinstalar.cmd $folder /todo removed the task"
done <<'FOLDERS'
C:\ajena|"C:\ajena" no contiene subir-respaldo.exe ni subir-respaldo.conf
C:\no existe|la carpeta "C:\no existe" no existe
C:\Mi & Co (1)|"C:\Mi & Co (1)" contiene "facturas.dat"
C:\|"C:\" es la ra
C:\windows|"C:\windows" es la carpeta de Windows
FOLDERS
[ -f "$drive_c/ajena/LEEME.txt" ] || fail "desinstalar.cmd deleted from a folder that is not an installation"
[ -f "$foreign/facturas.dat" ] && [ -f "$foreign/subir-respaldo.exe" ] ||
    fail "desinstalar.cmd deleted from a folder with another program's files"
[ -f "$installed/subir-respaldo.exe" ] || fail "a refused desinstalar.cmd removed the installation"

if [ "$failures" -ne 0 ]; then
    echo "task_xml_check: $failures failures (work folder $work)" >&2
    exit 1
fi
wineserver -k 2>/dev/null || true
trap - EXIT
rm -rf "$work"
echo "task_xml_check: all passed"
