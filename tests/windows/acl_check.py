#!/usr/bin/env python3
"""The permissions instalar.cmd leaves, worked out as Windows would apply
its icacls commands, since Wine's icacls does nothing.

    acl_check.py INSTALAR_CMD

Runs the script's icacls lines, in their order, on a model of the
installation folder: the folder, the files the package copies in (after
the folder's list is set, so that they inherit it), and the files made
there later (the settings with the password, the log and its older half),
one of them already there from an earlier install and opened to Users by
hand. The model follows icacls' documented meaning of what the script
uses: /setowner, /reset (every entry below dropped, inheritance back on),
/inheritance:r (inherited entries dropped, inheritance off), /grant:r
(the account's explicit entries replaced) and /grant (added), with (OI)
passing an entry on to files and an entry without (OI) or (CI) on a
folder holding for the folder alone.

Then checks what a real PC would grant: Administrators and SYSTEM full
control everywhere; Users read and list on the folder (Explorer opens it
without offering "Continue", which would add the user to the folder's
list for good), read and run on each file of the package, and nothing at
all on the secrets; no other account anywhere; Administrators the owner.
Exit status 1 with a line per fault.
"""
import re
import sys

ADMINISTRATORS, SYSTEM, USERS = "S-1-5-32-544", "S-1-5-18", "S-1-5-32-545"
NAMES = {ADMINISTRATORS: "Administrators", SYSTEM: "SYSTEM", USERS: "Users"}
PACKAGE_FILES = ["subir-respaldo.exe", "LEEME.txt", "LICENCIAS.txt",
                 "subir-respaldo.conf.ejemplo", "desinstalar.cmd"]
SECRETS = ["subir-respaldo.conf", "subir-respaldo.log", "subir-respaldo.log.1"]


class Entry:
    def __init__(self, sid, rights, inherit_to_files, inherit_to_folders, inherited=False):
        self.sid, self.rights = sid, rights
        self.to_files, self.to_folders = inherit_to_files, inherit_to_folders
        self.inherited = inherited


class Node:
    def __init__(self, folder):
        self.folder = folder
        self.owner = "creator"
        self.entries = []
        self.inherits = True


def parse_grant(text):
    sid, _, spec = text.lstrip("*").partition(":")
    flags = re.findall(r"\((OI|CI|IO|NP|I)\)", spec)
    rights = re.sub(r"\([A-Z]+\)", "", spec)
    return Entry(sid, rights, "OI" in flags, "CI" in flags)


def inherit(parent, child):
    """What `child` takes from `parent` as a file is made in it or its list
    is recomputed: the entries that pass on to files."""
    child.entries = [e for e in child.entries if not e.inherited]
    if child.inherits:
        child.entries += [Entry(e.sid, e.rights, False, False, True)
                          for e in parent.entries if e.to_files]


def icacls_lines(script):
    """The icacls commands in their order, a for-loop's body once per name,
    each as (target, arguments)."""
    commands = []
    loop_names = None
    for line in script.splitlines():
        stripped = line.strip()
        loop = re.match(r'for %%F in \(([^)]*)\) do \($', stripped)
        if loop:
            loop_names = loop.group(1).split()
            continue
        if stripped == ")":
            loop_names = None
            continue
        match = re.match(r'icacls "([^"]+)" (.*?)(?: >nul)?$', stripped)
        if not match:
            continue
        target, arguments = match.group(1), match.group(2).split()
        for name in (loop_names if loop_names and "%%F" in target else [None]):
            commands.append((target.replace("%%F", name) if name else target, arguments))
    return commands


def run(script, folder, later):
    """Runs the commands on `folder`; the package's files are copied in
    right after the last command on the folder itself, as the script does."""
    copied = False

    def copy_package():
        for name in PACKAGE_FILES:
            if name not in folder.files:
                folder.files[name] = Node(False)
                inherit(folder, folder.files[name])

    for target, arguments in icacls_lines(script):
        name = None
        if target != "%DEST%":
            if not target.startswith("%DEST%\\"):
                raise SystemExit(f"icacls on an unexpected target: {target}")
            name = target[len("%DEST%\\"):]
            if not copied:
                copy_package()
                copied = True
        nodes = [folder] if name is None else [folder.files[name]]
        if "/T" in arguments:
            nodes += list(folder.files.values())
        i = 0
        while i < len(arguments):
            argument = arguments[i]
            if argument == "/setowner":
                for node in nodes:
                    node.owner = arguments[i + 1].lstrip("*")
                i += 2
                continue
            if argument == "/reset":
                for node in nodes:
                    node.entries = []
                    node.inherits = True
            elif argument == "/inheritance:r":
                for node in nodes:
                    node.inherits = False
                    node.entries = [e for e in node.entries if not e.inherited]
            elif argument in ("/grant", "/grant:r"):
                grants = []
                while i + 1 < len(arguments) and not arguments[i + 1].startswith("/"):
                    grants.append(parse_grant(arguments[i + 1]))
                    i += 1
                for node in nodes:
                    if argument == "/grant:r":
                        sids = {g.sid for g in grants}
                        node.entries = [e for e in node.entries
                                        if e.inherited or e.sid not in sids]
                    node.entries += [Entry(g.sid, g.rights, g.to_files, g.to_folders)
                                     for g in grants]
            i += 1
        # A change on the folder reaches the files that inherit from it.
        if name is None:
            for child in folder.files.values():
                inherit(folder, child)
    if not copied:
        copy_package()
    for name in later:
        if name not in folder.files:
            folder.files[name] = Node(False)
            inherit(folder, folder.files[name])


def rights_of(node):
    rights = {}
    for entry in node.entries:
        rights.setdefault(entry.sid, set()).add(entry.rights)
    return rights


def main():
    script = open(sys.argv[1], encoding="utf-8").read()
    faults = []
    for earlier_install in (False, True):
        folder = Node(True)
        folder.files = {}
        if earlier_install:
            # Settings left by an earlier install, opened to Users by hand.
            conf = Node(False)
            conf.entries = [Entry(USERS, "R", False, False), Entry("S-1-5-21-1-2-3-1001", "F", False, False)]
            conf.inherits = False
            folder.files["subir-respaldo.conf"] = conf
        run(script, folder, SECRETS)
        where = "reinstall" if earlier_install else "new install"
        expected_folder = {ADMINISTRATORS: {"F"}, SYSTEM: {"F"}, USERS: {"RX"}}
        if rights_of(folder) != expected_folder:
            faults.append(f"{where}: the folder's rights are {rights_of(folder)}")
        if [e.sid for e in folder.entries if e.sid == USERS and (e.to_files or e.to_folders)]:
            faults.append(f"{where}: Users' entry on the folder passes on to what it holds")
        if folder.owner != ADMINISTRATORS:
            faults.append(f"{where}: the folder's owner is {folder.owner}")
        for name, node in sorted(folder.files.items()):
            expected = {ADMINISTRATORS: {"F"}, SYSTEM: {"F"}}
            if name in PACKAGE_FILES:
                expected[USERS] = {"RX"}
            if rights_of(node) != expected:
                shown = {NAMES.get(s, s): r for s, r in rights_of(node).items()}
                faults.append(f"{where}: {name} has the rights {shown}")
    for fault in faults:
        print(f"acl_check: {fault}")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
