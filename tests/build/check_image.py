"""Checks the launcher's PE image: a 64-bit GUI-subsystem program for Windows 7 and later,
relocatable with high-entropy ASLR, DEP-compatible, without resources, importing only DLLs
that every Windows has and nothing that makes windows, and setting the error mode of its
thread alone.

Run with Debian's /usr/bin/python3, which sees python3-pefile."""

import sys

import pefile

ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}


def checks_of(path):
    pe = pefile.PE(path)
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    checks = []

    def expect(condition, what):
        checks.append((bool(condition), what))

    expect(header.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "machine is not x86-64")
    expect(optional.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "not a PE32+ image")
    expect(optional.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], "subsystem is not GUI")
    expect((optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion) == (6, 1),
           "operating-system version is not 6.1")
    expect((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion) == (6, 1),
           "subsystem version is not 6.1")

    flags = optional.DllCharacteristics
    for name in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
        expect(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + name], name + " is not set")
    expect(not header.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"],
           "relocations are stripped")
    directories = {d.name: d for d in optional.DATA_DIRECTORY}
    expect(directories["IMAGE_DIRECTORY_ENTRY_BASERELOC"].Size > 0, "no base relocations")

    expect(directories["IMAGE_DIRECTORY_ENTRY_RESOURCE"].Size == 0, "the image carries resources")
    expect(not any(s.Name.rstrip(b"\0") == b".rsrc" for s in pe.sections), "the image has a .rsrc section")

    imports = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    expect(imports and imports <= ALLOWED_IMPORTS, "imports beyond KERNEL32 and msvcrt: %s" % sorted(imports))
    # The search runs with its thread's error mode set, so that no drive without a medium
    # raises a system dialog; the process's own mode, which the child inherits, stays.
    functions = {imported.name for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
                 if entry.dll.decode().lower() == "kernel32.dll" for imported in entry.imports if imported.name}
    expect(b"SetThreadErrorMode" in functions, "SetThreadErrorMode is not imported from KERNEL32")
    expect(b"SetErrorMode" not in functions, "SetErrorMode, which would change the child's error mode, is imported")
    expect(directories["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"].Size == 0, "the image has delay-loaded imports")
    return checks


def main():
    checks = checks_of(sys.argv[1])
    failed = [what for ok, what in checks if not ok]
    for what in failed:
        print("FAIL:", what)
    print("%d passed, %d failed" % (len(checks) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
