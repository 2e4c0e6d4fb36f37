#!/usr/bin/env python3
"""The checks of the Windows package's files (packaging/windows/) that
their text can answer; task_xml_check.sh runs them before those under Wine.

    task_xml_check.py PACKAGE KEYS_COMMAND...

KEYS_COMMAND is how the Windows build's settings_keys_tool.exe runs here
(under Wine): it prints the keys the settings file takes on Windows, one a
line, from the program's own table. The sample and the guide are checked
against those. Prints one line per fault; exit status 1 when there is any.
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

package, keys_command = sys.argv[1], sys.argv[2:]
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

# The keys the program takes on Windows, as it tells them. The protected
# password's key replaces FTP_PASS, and its value is what
# "subir-respaldo.exe --proteger-contrasena" writes, so the sample shows it
# in a comment only.
commented_keys = ["FTP_PASS_DPAPI"]
asked = subprocess.run(keys_command, capture_output=True, text=True)
keys = asked.stdout.split()
if asked.returncode != 0:
    faults.append(f"{' '.join(keys_command)} ended with status {asked.returncode}: "
                  f"{asked.stderr.strip()}")
elif not keys:
    faults.append(f"{' '.join(keys_command)} told no keys")
for key in keys:
    if not re.fullmatch(r"[A-Z_]+", key):
        faults.append(f"the program told {key!r} as a key")
for key in commented_keys:
    if key not in keys:
        faults.append(f"the program takes no {key}, which the sample shows in a comment")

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
if sorted(seen) != sorted(set(keys) - set(commented_keys)):
    faults.append(f"sample keys {seen} differ from the program's {keys}")
for key in commented_keys:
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
        "t:Triggers/t:CalendarTrigger/t:StartBoundary": "2026-01-01T03:30:00",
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
    for text_replaced in ("%%ProgramFiles%%\\subir-respaldo", "T03:30:00</StartBoundary>"):
        if text_replaced not in installer:
            faults.append(f"instalar.cmd no longer replaces {text_replaced}")

for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
