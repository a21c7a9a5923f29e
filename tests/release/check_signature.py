#!/usr/bin/python3
"""Signing must add the certificate table and nothing else: the same sections with the same
bytes, still no resources, and the signature at the end of the file.

    check_signature.py UNSIGNED.exe SIGNED.exe"""
import sys

import pefile

SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
RESOURCE = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]

unsigned_path, signed_path = sys.argv[1:3]
unsigned = pefile.PE(unsigned_path)
signed = pefile.PE(signed_path)
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def sections(pe):
    return [(s.Name, s.VirtualAddress, s.get_data()) for s in pe.sections]


security = signed.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
check(unsigned.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY].Size == 0, "the unsigned image has no certificate table")
check(security.Size > 0, "the signed image has a certificate table")
check(security.VirtualAddress + security.Size == len(signed.__data__),
      "the certificate table is at the end of the file")
check(security.VirtualAddress >= len(unsigned.__data__), "the certificate table follows the unsigned image's bytes")
check(sections(signed) == sections(unsigned), "the sections and their bytes are unchanged")


def masked(pe, length):
    """The first `length` bytes of the file without the two header fields signing sets."""
    data = bytearray(pe.__data__[:length])
    for offset, size in ((pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"), 4),
                         (pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY].get_file_offset(), 8)):
        data[offset:offset + size] = bytes(size)
    return bytes(data)


check(masked(signed, len(unsigned.__data__)) == masked(unsigned, len(unsigned.__data__)),
      "every byte of the unsigned image is unchanged but the checksum and the table's location")
for name, pe in (("unsigned", unsigned), ("signed", signed)):
    check(pe.OPTIONAL_HEADER.DATA_DIRECTORY[RESOURCE].Size == 0 and
          not any(s.Name.rstrip(b"\0") == b".rsrc" for s in pe.sections),
          f"the {name} image has no resources")
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
