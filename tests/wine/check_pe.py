#!/usr/bin/python3
"""Checks a built Windows program file: machine, subsystem, imports and resources.

  check_pe.py EXE --arch win32|win64 [--dialog ID]... [--icon-group ID]... [--string ID[=TEXT]]...
              [--resource TYPE:ID=FILE]... [--file-version A.B.C.D] [--run-time-only DLL]...
              [--run-time-function NAME]...

--run-time-only names a library that the program loads itself when it needs it, so it must not be
among the imports. --run-time-function names a function that the program looks up in such a library:
no library may be imported for it either (an import library can offer it under another DLL's name).

Every check is run and reported; the exit status is 1 when any failed.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

import pe_resources as res

ARCHITECTURES = {
    # name: (machine, optional-header magic, what it is called)
    "win32": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pefile.OPTIONAL_HEADER_MAGIC_PE, "PE32 i386"),
    "win64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS,
              "PE32+ x86-64"),
}

# Libraries that every Windows installation has; a program that imports anything else (the compiler's
# runtime DLLs above all) would not start on a bare machine.
SYSTEM_DLLS = {
    "advapi32.dll", "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "newdev.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll",
    "winmm.dll", "wintrust.dll", "ws2_32.dll",
}


class Checker:
    def __init__(self, exe):
        self.exe = exe
        self.failures = []

    def expect(self, condition, what):
        print(f"  {'ok  ' if condition else 'FAIL'} {what}")
        if not condition:
            self.failures.append(what)


def check_machine(check, pe, arch):
    machine, magic, name = ARCHITECTURES[arch]
    check.expect(pe.FILE_HEADER.Machine == machine and pe.OPTIONAL_HEADER.Magic == magic, name)


def check_subsystem(check, pe):
    check.expect(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
                 "GUI subsystem")


def check_imports(check, pe, run_time_only, run_time_functions):
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    imported = sorted(entry.dll.decode("ascii").lower() for entry in entries)
    foreign = [dll for dll in imported if dll not in SYSTEM_DLLS]
    check.expect(imported and not foreign,
                 "imports only Windows system DLLs (" + ", ".join(imported) + ")"
                 + (f"; not system: {', '.join(foreign)}" if foreign else ""))
    for dll in run_time_only:
        check.expect(dll.lower() not in imported, f"{dll} is loaded at run time, not imported")
    functions = {imp.name.decode("ascii"): entry.dll.decode("ascii").lower()
                 for entry in entries for imp in entry.imports if imp.name}
    for name in run_time_functions:
        check.expect(name not in functions, f"{name} is looked up at run time, not imported"
                     + (f" (imported from {functions[name]})" if name in functions else ""))


def execution_level(manifest):
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError:
        return None
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel":
            return element.get("level")
    return None


def check_manifest(check, pe):
    # A program's manifest is RT_MANIFEST 1; a second one would leave it open which one the loader takes.
    check.expect(res.ids(pe, res.RT_MANIFEST) == [1], "one manifest, RT_MANIFEST 1")
    manifest = res.data(pe, res.RT_MANIFEST, 1)
    level = execution_level(manifest) if manifest else None
    check.expect(level == "requireAdministrator", f"manifest requests requireAdministrator (found {level})")


def check_version(check, pe, expected):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    present = res.data(pe, res.RT_VERSION, 1) is not None and bool(fixed)
    check.expect(present, "VERSIONINFO present")
    if present and expected:
        info = fixed[0]
        found = ".".join(str(part) for part in (info.FileVersionMS >> 16, info.FileVersionMS & 0xFFFF,
                                                info.FileVersionLS >> 16, info.FileVersionLS & 0xFFFF))
        check.expect(found == expected, f"file version {expected} (found {found})")


def check_resources(check, pe, args):
    dialogs = res.ids(pe, res.RT_DIALOG)
    for dialog in args.dialog:
        check.expect(dialog in dialogs, f"dialog {dialog}")
    icons = res.ids(pe, res.RT_ICON)
    for group in args.icon_group:
        members = res.icon_group_members(pe, group)
        check.expect(bool(members) and all(member in icons for member in members),
                     f"icon group {group} with its icons")
    for spec in args.string:
        number, _, text = spec.partition("=")
        found = res.string(pe, int(number))
        if text:
            check.expect(found == text, f"string {number} is {text!r} (found {found!r})")
        else:
            check.expect(bool(found), f"string {number}")
    for spec in args.resource:
        key, _, path = spec.partition("=")
        resource_type, _, number = key.partition(":")
        found = res.data(pe, resource_type, int(number))
        with open(path, "rb") as stream:
            expected = stream.read()
        detail = "missing" if found is None else f"{len(found)} bytes"
        check.expect(found == expected,
                     f"resource {resource_type} {number} equals {os.path.basename(path)} "
                     f"({len(expected)} bytes; found {detail})")


def main():
    parser = argparse.ArgumentParser(description="Checks a built Windows program file.")
    parser.add_argument("exe")
    parser.add_argument("--arch", choices=sorted(ARCHITECTURES), required=True)
    parser.add_argument("--dialog", type=int, action="append", default=[])
    parser.add_argument("--icon-group", type=int, action="append", default=[])
    parser.add_argument("--string", action="append", default=[], metavar="ID[=TEXT]")
    parser.add_argument("--resource", action="append", default=[], metavar="TYPE:ID=FILE")
    parser.add_argument("--file-version", metavar="A.B.C.D")
    parser.add_argument("--run-time-only", action="append", default=[], metavar="DLL")
    parser.add_argument("--run-time-function", action="append", default=[], metavar="NAME")
    args = parser.parse_args()

    check = Checker(args.exe)
    print(f"check_pe: {args.exe}")
    try:
        pe = res.load(args.exe)
    except (OSError, pefile.PEFormatError) as error:
        print(f"  FAIL not a readable program file: {error}")
        return 1
    check_machine(check, pe, args.arch)
    check_subsystem(check, pe)
    check_imports(check, pe, args.run_time_only, args.run_time_function)
    check_manifest(check, pe)
    check_version(check, pe, args.file_version)
    check_resources(check, pe, args)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
