#!/usr/bin/env bash
# The files of the Windows package (packaging/windows/), checked as far as
# Linux and Wine can see them.
#
#   task_xml_check.sh [WORK]
#
# Without Wine:
#   - LEEME.txt and the sample settings are UTF-8 with a BOM (Notepad keeps
#     saving them as UTF-8, which settings_file.cpp reads), CRLF only, lines
#     of at most 78 characters; the .cmd files are UTF-8 without a BOM, CRLF
#     only, plain ASCII up to their switch to code page 65001 and after
#     they give the console its own back (cmd reads each line in the code
#     page of the moment).
#   - The sample holds every key of settings_file.cpp's table that Windows
#     takes once, and no other, but FTP_PASS_DPAPI, which takes FTP_PASS's
#     place, shown in a comment; the guide names every such key.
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
#     /Query whether it does or not. The daily 02:00 trigger, SYSTEM
#     (S-1-5-18) with the highest run level, the command and its working
#     folder are checked in the XML text only; WakeToRun, StartWhenAvailable
#     and the battery settings are read back from Wine's stored copy, but
#     whether a machine wakes or a missed run starts late is not seen.
#   - Wine's icacls is a stub that succeeds without doing anything (the
#     owner, the fresh list and the .exe's entry for Users are read, not
#     run), and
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
work=$(realpath -m "${1:-$(mktemp -d /tmp/subir-task-check.XXXXXX)}")
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ------------------------------------------------------------ the files
echo "== Package files: encodings, line ends, settings keys, task XML"
python3 - "$package" "$repo_dir/src/settings/settings_file.cpp" <<'EOF' || fail "package files (above)"
import re
import sys
import xml.etree.ElementTree as ET

package, settings_source = sys.argv[1], sys.argv[2]
faults = []

def read(name):
    with open(f"{package}/{name}", "rb") as f:
        return f.read()

def crlf_only(name, text):
    if re.search(r"(?<!\r)\n|\r(?!\n)", text):
        faults.append(f"{name}: a line end that is not CR LF")

# name: (BOM, encoding, longest line or None)
texts = {
    "LEEME.txt": (b"\xef\xbb\xbf", "utf-8", 78),
    "subir-respaldo.conf.ejemplo": (b"\xef\xbb\xbf", "utf-8", 78),
    "instalar.cmd": (b"", "utf-8", None),
    "desinstalar.cmd": (b"", "utf-8", None),
}
decoded = {}
for name, (bom, encoding, width) in texts.items():
    data = read(name)
    if bom and not data.startswith(bom):
        faults.append(f"{name}: no BOM")
    try:
        text = data[len(bom):].decode(encoding)
    except UnicodeDecodeError as error:
        faults.append(f"{name}: not {encoding}: {error}")
        continue
    decoded[name] = text
    crlf_only(name, text)
    if width:
        for number, line in enumerate(text.split("\r\n"), 1):
            if len(line) > width:
                faults.append(f"{name}, line {number}: {len(line)} characters")
    if name.endswith(".cmd"):
        lines = text.split("\r\n")
        switch = [n for n, line in enumerate(lines) if line.startswith("chcp 65001 ")]
        back = [n for n, line in enumerate(lines) if "chcp %PAGINA_ORIGINAL%" in line]
        if len(switch) != 1 or not back:
            faults.append(f"{name}: no switch to code page 65001 and back")
            continue
        for number, line in enumerate(lines, 1):
            outside = number - 1 <= switch[0] or number - 1 >= max(back)
            if outside and not line.isascii():
                faults.append(f"{name}, line {number}: not ASCII where the code page is not 65001")

# The keys of settings_file.cpp's one table that Windows takes. A key for
# Linux only ("!on_windows") is left out; a password key for Windows only
# ("on_windows") replaces FTP_PASS, so the sample shows it in a comment.
with open(settings_source, encoding="utf-8") as f:
    entries = re.findall(r'\{"([A-Z_]+)", set_[^}]*?(, !?on_windows)?\}', f.read())
keys = [key for key, platform in entries if platform != ", !on_windows"]
windows_only = [key for key, platform in entries if platform == ", on_windows"]
if len(keys) < 9:
    faults.append(f"only {len(keys)} keys found in {settings_source}")

# The sample, read as settings_file.cpp reads it: a line whose first
# non-blank character is "#" is a comment, the others are KEY = value.
sample = decoded.get("subir-respaldo.conf.ejemplo", "")
seen = []
for number, line in enumerate(sample.split("\r\n"), 1):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    key, equals, _ = line.partition("=")
    if not equals:
        faults.append(f"sample, line {number}: no '='")
    seen.append(key.strip())
if sorted(seen) != sorted(set(keys) - set(windows_only)):
    faults.append(f"sample keys {seen} differ from the program's {keys}")
for key in windows_only:
    if not re.search(r"(?m)^#\s+" + key + r" = ", sample):
        faults.append(f"the sample shows no {key} = ... in a comment")
guide = decoded.get("LEEME.txt", "")
for key in keys:
    if key not in guide:
        faults.append(f"LEEME.txt does not name {key}")

# The task definition.
data = read("subir-respaldo-tarea.xml")
if not data.startswith(b"\xff\xfe"):
    faults.append("task XML: no UTF-16 LE BOM")
text = data[2:].decode("utf-16-le")
crlf_only("task XML", text)
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
try:
    # The declaration names UTF-16; the text is decoded already.
    task = ET.fromstring(text.replace('encoding="UTF-16"', "", 1))
except ET.ParseError as error:
    faults.append(f"task XML not well-formed: {error}")
else:
    # The schema's content models, from Microsoft's Task Scheduler schema
    # pages: "all" (any order, each at most once), "sequence" (in this order,
    # each at most once; names in one tuple are a choice of one), "choice"
    # (any of these, repeated). Only the types this file uses are here; an
    # element missing from the table must be a leaf.
    schema = {
        "Task": ("all", ["RegistrationInfo", "Triggers", "Settings", "Data", "Principals",
                         "Actions"]),
        "RegistrationInfo": ("all", ["URI", "SecurityDescriptor", "Source", "Date", "Author",
                                     "Version", "Description", "Documentation"]),
        "Triggers": ("choice", ["BootTrigger", "RegistrationTrigger", "IdleTrigger",
                                "TimeTrigger", "EventTrigger", "LogonTrigger",
                                "SessionStateChangeTrigger", "CalendarTrigger"]),
        # triggerBaseType's sequence, then calendarTriggerType's.
        "CalendarTrigger": ("sequence", ["Enabled", "StartBoundary", "EndBoundary",
                                         "Repetition", "ExecutionTimeLimit", "RandomDelay",
                                         ("ScheduleByDay", "ScheduleByWeek", "ScheduleByMonth",
                                          "ScheduleByMonthDayOfWeek")]),
        "ScheduleByDay": ("sequence", ["DaysInterval"]),
        "Principals": ("sequence", ["Principal"]),
        "Principal": ("all", ["UserId", "LogonType", "GroupId", "DisplayName", "RunLevel",
                              "ProcessTokenSidType", "RequiredPrivileges"]),
        "Settings": ("all", ["AllowStartOnDemand", "RestartOnFailure", "MultipleInstancesPolicy",
                             "DisallowStartIfOnBatteries", "StopIfGoingOnBatteries",
                             "AllowHardTerminate", "StartWhenAvailable", "NetworkProfileName",
                             "RunOnlyIfNetworkAvailable", "WakeToRun", "Enabled", "Hidden",
                             "DeleteExpiredTaskAfter", "IdleSettings", "NetworkSettings",
                             "ExecutionTimeLimit", "Priority", "RunOnlyIfIdle",
                             "UseUnifiedSchedulingEngine", "DisallowStartOnRemoteAppSession",
                             "MaintenanceSettings", "Volatile"]),
        "IdleSettings": ("all", ["Duration", "WaitTimeout", "StopOnIdleEnd", "RestartOnIdle"]),
        "Actions": ("choice", ["Exec", "ComHandler", "SendEmail", "ShowMessage"]),
        "Exec": ("all", ["Command", "Arguments", "WorkingDirectory"]),
    }
    required = {"Exec": ["Command"], "CalendarTrigger": ["ScheduleByDay"]}

    def local(tag):
        return tag.split("}", 1)[-1]

    def check_element(element, where):
        name = local(element.tag)
        children = [local(child.tag) for child in element]
        if name not in schema:
            if children:
                faults.append(f"task XML {where}: a leaf in the schema, holds {children}")
            return
        kind, allowed = schema[name]
        slots = [slot if isinstance(slot, tuple) else (slot,) for slot in allowed]
        position = {child: n for n, slot in enumerate(slots) for child in slot}
        last = -1
        for child in children:
            if child not in position:
                faults.append(f"task XML {where}: <{child}> is not allowed there")
            elif kind != "choice" and children.count(child) > 1:
                faults.append(f"task XML {where}: <{child}> more than once")
            elif kind == "sequence":
                if position[child] <= last:
                    faults.append(f"task XML {where}: <{child}> out of the schema's order "
                                  f"{[s[0] for s in slots]}")
                last = max(last, position[child])
        for child in required.get(name, []):
            if child not in children:
                faults.append(f"task XML {where}: no <{child}>")
        for child in element:
            check_element(child, f"{where}/{local(child.tag)}")

    check_element(task, "Task")

    if float(task.get("version", "0")) < 1.2:
        faults.append(f"task XML: version {task.get('version')}")
    expected = {
        "t:Triggers/t:CalendarTrigger/t:StartBoundary": "2026-01-01T02:00:00",
        "t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval": "1",
        "t:Principals/t:Principal/t:UserId": "S-1-5-18",
        "t:Principals/t:Principal/t:RunLevel": "HighestAvailable",
        "t:Settings/t:StartWhenAvailable": "true",
        "t:Settings/t:WakeToRun": "true",
        "t:Settings/t:DisallowStartIfOnBatteries": "false",
        "t:Settings/t:StopIfGoingOnBatteries": "false",
        "t:Settings/t:RunOnlyIfNetworkAvailable": "false",
        "t:Settings/t:MultipleInstancesPolicy": "IgnoreNew",
        "t:Settings/t:ExecutionTimeLimit": "PT12H",
        "t:Actions/t:Exec/t:Command": '"%ProgramFiles%\\subir-respaldo\\subir-respaldo.exe"',
        "t:Actions/t:Exec/t:WorkingDirectory": "%ProgramFiles%\\subir-respaldo",
    }
    for path, value in expected.items():
        found = [e.text for e in task.findall(path, ns)]
        if found != [value]:
            faults.append(f"task XML {path}: {found}, expected [{value!r}]")
    # instalar.cmd writes another folder or hour over these very texts.
    installer = decoded.get("instalar.cmd", "")
    for text_replaced in ("%%ProgramFiles%%\\subir-respaldo", "T02:00:00</StartBoundary>"):
        if text_replaced not in installer:
            faults.append(f"instalar.cmd no longer replaces {text_replaced}")

for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF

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
python3 - "$package/subir-respaldo-tarea.xml" "$work/truncated.xml" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data[: len(data) * 2 // 3 // 2 * 2])
EOF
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
$installer|03:30|hace falta Windows PowerShell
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
