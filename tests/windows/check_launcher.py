#!/usr/bin/python3
"""Reads a built launcher back, independently of how it was built, and checks
what Windows and the user see of it: a 32-bit GUI executable that imports only
DLLs that Windows ships; exactly one manifest (type 24, ID 1, language 1031)
with the agreed content; the report texts in the string table; no icon and no
version resource; the payload rows as FILE resources TEST<n> in the neutral
language; the digest table as RCDATA resource DIGESTS in the neutral language,
with its header (hzl verify checks its digests); no time stamp in the header;
no debug information or symbols, and a debug link that names the debug file
beside it with that file's CRC; the header's checksum that of the file.

  check_launcher.py --objdump OBJDUMP [--payload-rows 1,2,...] LAUNCHER.exe
  check_launcher.py --objdump OBJDUMP --stub STUB.exe
With --stub, the launcher stub that hzl make-launcher fills: the same, but no
payload rows and no digest table.

Prints every failed check and exits 1 if there was one.
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

import pefile

# DLLs that every supported Windows has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "gdi32.dll", "advapi32.dll",
               "msvcrt.dll", "ntdll.dll", "comctl32.dll", "ole32.dll"}

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
SUPPORTED_OS = [
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Windows Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
]
COMMON_CONTROLS_TOKEN = "6595b64144ccf1df"  # Microsoft's published key token
REPORT_TEXTS = {65438: "Exception %s im Modul %s bei %p.\n%s%s", 65439: "Anwendungsfehler"}

RT_ICON, RT_STRING, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 10, 14, 16, 24
# The digest table's header: signature, version, algorithm (XXH3, 128 bits),
# entries (24 rows and the decoded Setup.exe), 24 bytes per entry.
DIGEST_HEADER = b"!DIG" + (1).to_bytes(4, "little") + (1).to_bytes(4, "little") + (25).to_bytes(4, "little")
DIGEST_TABLE_SIZE = 16 + 25 * 24

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def check_imports_and_headers(objdump, exe):
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    dlls = [d.lower() for d in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)]
    check(dlls, "no imports found in objdump -p output")
    for dll in dlls:
        check(dll in SYSTEM_DLLS, f"imports {dll}, which Windows does not ship")
    check(re.search(r"^Magic\s+010b\b", dump, re.M), "not a PE32 (32-bit) image")
    check(re.search(r"^Subsystem\s+00000002\b", dump, re.M), "subsystem is not Windows GUI")
    print("imports:", ", ".join(dlls))


def entries(directory):
    return {(e.name.string.decode() if e.name else e.id): e for e in directory.entries}


def check_manifest(pe, types):
    if not check(RT_MANIFEST in types, "no manifest resource (type 24)"):
        return
    ids = entries(types[RT_MANIFEST].directory)
    check(list(ids) == [1], f"manifest IDs are {list(ids)}, not [1]")
    if 1 not in ids:
        return
    langs = ids[1].directory.entries
    check([(l.data.lang, l.data.sublang) for l in langs] == [(0x07, 0x01)],
          "manifest language is not 1031 alone")
    data = langs[0].data.struct
    raw = pe.get_data(data.OffsetToData, data.Size)
    check(raw.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'),
          "manifest does not start with the UTF-8, standalone declaration")
    root = ET.fromstring(raw)
    check(root.tag == f"{{{ASM_V1}}}assembly", "root is not asm.v1 assembly")
    check(root.get("manifestVersion") == "1.0", "manifestVersion is not 1.0")
    ident = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    check(ident is not None and ident.attrib == {
        "version": "1.0.0.0", "processorArchitecture": "X86", "name": "Setup", "type": "win32"},
        f"own assemblyIdentity is {None if ident is None else ident.attrib}")
    desc = root.find(f"{{{ASM_V1}}}description")
    check(desc is not None and desc.text == "Kestrune PreInstall-Setup", "description differs")
    level = root.find(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges/"
                      f"{{{ASM_V3}}}requestedExecutionLevel")
    check(level is not None and level.attrib == {"level": "requireAdministrator",
                                                  "uiAccess": "false"},
          "requestedExecutionLevel is not requireAdministrator without uiAccess")
    oses = [e.get("Id") for e in root.findall(f"{{{COMPAT}}}compatibility/{{{COMPAT}}}application/"
                                             f"{{{COMPAT}}}supportedOS")]
    check(oses == SUPPORTED_OS, f"supportedOS entries are {oses}")
    dep = root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                       f"{{{ASM_V1}}}assemblyIdentity")
    check([d.attrib for d in dep] == [{
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "publicKeyToken": COMMON_CONTROLS_TOKEN, "language": "*", "processorArchitecture": "*"}],
        f"common-controls dependency is {[d.attrib for d in dep]}")


def check_strings(pe, types):
    if not check(RT_STRING in types, "no string table"):
        return
    found = {}
    for block in types[RT_STRING].directory.entries:
        for lang in block.directory.entries:
            check((lang.data.lang, lang.data.sublang) == (0, 0),
                  f"string block {block.id} is not language neutral")
            data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
            pos = 0
            for index in range(16):
                length = int.from_bytes(data[pos:pos + 2], "little")
                text = data[pos + 2:pos + 2 + 2 * length].decode("utf-16-le")
                pos += 2 + 2 * length
                if length:
                    found[(block.id - 1) * 16 + index] = text
    for ident, text in REPORT_TEXTS.items():
        check(found.get(ident) == text, f"string {ident} is {found.get(ident)!r}, not {text!r}")


def check_payload(types, rows):
    payload = types.get("FILE")
    if not check(payload is not None or not rows, "no FILE resources"):
        return
    names = entries(payload.directory) if payload else {}
    expected = {f"TEST{row}" for row in rows}
    check(set(names) == expected,
          f"FILE resources are {sorted(names)}, expected {sorted(expected)}")
    for name, entry in names.items():
        langs = [(l.data.lang, l.data.sublang) for l in entry.directory.entries]
        check(langs == [(0, 0)], f"FILE {name} has languages {langs}, not neutral alone")


def check_digests(pe, types):
    if not check(RT_RCDATA in types, "no digest table (RCDATA resource DIGESTS)"):
        return
    names = entries(types[RT_RCDATA].directory)
    check(list(names) == ["DIGESTS"], f"RCDATA resources are {sorted(map(str, names))}, not ['DIGESTS']")
    if "DIGESTS" not in names:
        return
    langs = names["DIGESTS"].directory.entries
    check([(l.data.lang, l.data.sublang) for l in langs] == [(0, 0)],
          "digest table is not in the neutral language alone")
    data = pe.get_data(langs[0].data.struct.OffsetToData, langs[0].data.struct.Size)
    check(len(data) == DIGEST_TABLE_SIZE, f"digest table has {len(data)} bytes, not {DIGEST_TABLE_SIZE}")
    check(data[:16] == DIGEST_HEADER, f"digest table header is {data[:16].hex()}, not {DIGEST_HEADER.hex()}")
def section_names(pe):
    """Section names as the linker meant them: a name longer than eight
    characters is stored as "/<offset>" into the COFF string table, which
    follows the symbol table."""
    data = pe.__data__
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = data[start:data.find(b"\0", start)].decode("latin-1")
        names.append((name, section))
    return names


def check_stripped(pe, exe):
    check(pe.FILE_HEADER.TimeDateStamp == 0, "the header carries a time stamp")
    check(pe.FILE_HEADER.NumberOfSymbols == 0,
          f"carries {pe.FILE_HEADER.NumberOfSymbols} COFF symbols")
    names = section_names(pe)
    debug = [name for name, _ in names if name.startswith(".debug")]
    check(not debug, f"carries debug sections {debug}")
    links = [section for name, section in names if name == ".gnu_debuglink"]
    if not check(len(links) == 1, "has no debug link"):
        return
    link = links[0].get_data()
    file_name = link[:link.index(b"\0")].decode()
    crc = int.from_bytes(link[(len(file_name) + 4) // 4 * 4:][:4], "little")
    expected = os.path.basename(exe) + ".debug"
    check(file_name == expected, f"debug link names {file_name!r}, not {expected!r}")
    path = os.path.join(os.path.dirname(exe), file_name)
    if check(os.path.exists(path), f"the debug file {path} is missing"):
        with open(path, "rb") as f:
            check(zlib.crc32(f.read()) == crc, f"the debug link's CRC does not match {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--payload-rows", default=",".join(str(r) for r in range(1, 25)))
    parser.add_argument("--stub", action="store_true")
    parser.add_argument("exe")
    args = parser.parse_args()
    rows = [int(r) for r in args.payload_rows.split(",") if r]

    check_imports_and_headers(args.objdump, args.exe)
    pe = pefile.PE(args.exe, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    check(pe.FILE_HEADER.Machine == 0x14C, "machine is not i386")
    check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(),
          f"header checksum {pe.OPTIONAL_HEADER.CheckSum:#x} is not the file's, {pe.generate_checksum():#x}")
    types = entries(pe.DIRECTORY_ENTRY_RESOURCE) if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else {}
    check(RT_ICON not in types and RT_GROUP_ICON not in types, "has an icon resource")
    check(RT_VERSION not in types, "has a version resource")
    unexpected = set(types) - {RT_MANIFEST, RT_STRING, RT_RCDATA, "FILE"}
    check(not unexpected, f"unexpected resource types {sorted(map(str, unexpected))}")
    check_manifest(pe, types)
    check_strings(pe, types)
    if args.stub:
        check("FILE" not in types and RT_RCDATA not in types,
              f"the stub holds a payload: resource types {sorted(map(str, types))}")
    else:
        check_payload(types, rows)
        check_digests(pe, types)
    check_stripped(pe, args.exe)

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
