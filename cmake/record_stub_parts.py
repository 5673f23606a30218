#!/usr/bin/python3
"""Records what the launcher stub carries statically, beside it, for the bill
of materials that hzl writes of every launcher made from it
(tools/bom/cyclonedx.h, ParseStubRecord):

  stub  VERSION
  part  NAME  VERSION  LICENCE  PURL  DESCRIPTION

What was linked comes from the stub's linker map (the toolchain's archives
that the link took members from, and its start-up objects); the versions
from the compiler that built the stub (GCC's and MinGW-w64's macros) and from
the xxhash.h that the build compiled; the package each came from from dpkg,
where there is one. Only the licences are this script's own knowledge,
written down from the packages' copyright files: no file of the toolchain
states them in SPDX terms. A linked archive that the script cannot place
stops the build, so that no part goes missing from the bills.

  record_stub_parts.py --map STUB.map --compiler CXX --xxhash XXHASH_H
                       --version VERSION --output STUB.components
"""
import argparse
import os
import re
import subprocess
import sys
import urllib.parse

# name, licence (SPDX), what it is for the launcher, and which linked files
# belong to it.
PARTS = [
    ("MinGW-w64 runtime",
     # The runtime's own terms: ZPL 2.1, with the start-up code (crt/) in the
     # public domain (mingw-w64's COPYING.MinGW-w64-runtime, Debian's
     # copyright file of mingw-w64-common).
     "ZPL-2.1 AND LicenseRef-public-domain",
     "MinGW-w64's start-up code and C runtime support, and the import stubs of the Windows DLLs "
     "that the launcher calls"),
    ("libstdc++", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "The GNU C++ library's exception handling, type information and operator new and delete"),
    ("libgcc", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "GCC's runtime support: the DWARF unwinder, stack probes, 64-bit arithmetic"),
    ("winpthreads", "MIT AND BSD-3-Clause", "MinGW-w64's POSIX threads"),
    ("xxHash", "BSD-2-Clause", "XXH3, the hash of the launcher's digest table"),
]


def part_of(path):
    """The part that a linked file of the toolchain belongs to."""
    name = os.path.basename(path)
    if name == "libstdc++.a":
        return "libstdc++"
    if name in ("libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"):
        return "libgcc"
    if name == "libwinpthread.a":
        return "winpthreads"
    # MinGW-w64's own libraries and objects lie in the target's lib folder
    # (/usr/i686-w64-mingw32/lib), GCC's in /usr/lib/gcc/TARGET/VERSION.
    if re.search(r"/[^/]*-w64-mingw32/lib/[^/]+$", path):
        return "MinGW-w64 runtime"
    return None


def linked_files(map_path):
    """The files that the link took members from, and whether base's digest
    (the one user of xxHash) is among them."""
    files, uses_xxhash = set(), False
    section = None
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                section = "members"
            elif line and not line[0].isspace() and not line.startswith(("/", ".", "CMakeFiles", "lib")):
                section = None
            if section == "members":
                m = re.match(r"^(\S[^(]*)\((.*)\)$", line)
                if m:
                    files.add(m.group(1))
                    uses_xxhash |= m.group(2).startswith("payload_digests")
            m = re.match(r"^LOAD (\S+\.o)$", line)
            if m:
                files.add(m.group(1))
    return files, uses_xxhash


def macros(compiler, xxhash):
    """The predefined and header macros that give the parts' versions."""
    # The header by its path: /usr/include on the search path would bring the
    # host's C library in.
    out = subprocess.run([compiler, "-E", "-dM", "-x", "c++", "-include", "_mingw.h",
                          "-include", "bits/c++config.h", "-include", os.path.abspath(xxhash), "-"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"#define (\w+) (.*)$", line)
        if m:
            found[m.group(1)] = m.group(2).strip()
    return found


def dotted(found, *names):
    return ".".join(str(int(found[n])) for n in names)


def package_of(path):
    """The package that holds `path`, as pkg:deb/debian/NAME@VERSION?arch=ARCH
    &distro=CODENAME, and its upstream version; ("", "") where dpkg does not
    know it."""
    try:
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True)
        if owner.returncode != 0:
            return "", ""
        package = owner.stdout.split(":")[0].split(",")[0].strip()
        arch_qualified = owner.stdout.split(": ")[0].strip()
        fields = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}", arch_qualified],
                                capture_output=True, text=True, check=True).stdout.split("\t")
    except (OSError, subprocess.CalledProcessError):
        return "", ""
    release = {}
    try:
        with open("/etc/os-release") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                release[key] = value.strip('"')
    except OSError:
        pass
    purl = "pkg:deb/%s/%s@%s?arch=%s" % (release.get("ID", "debian"), package,
                                         urllib.parse.quote(fields[0], safe=""), fields[1])
    if release.get("VERSION_CODENAME"):
        purl += "&distro=" + release["VERSION_CODENAME"]
    upstream = fields[0].split(":", 1)[-1].rsplit("-", 1)[0]
    return purl, upstream


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--map", "--compiler", "--xxhash", "--version", "--output"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    files, uses_xxhash = linked_files(args.map)
    by_part = {}
    for path in sorted(files):
        if not os.path.isabs(path):
            continue  # the project's own libraries and objects
        part = part_of(os.path.normpath(path))
        if part is None:
            sys.exit("record_stub_parts.py: the stub links %s, which belongs to no part this script knows: "
                     "add it to PARTS in %s" % (path, __file__))
        by_part.setdefault(part, []).append(os.path.normpath(path))
    found = macros(args.compiler, args.xxhash)
    gcc = dotted(found, "__GNUC__", "__GNUC_MINOR__", "__GNUC_PATCHLEVEL__")
    mingw = dotted(found, "__MINGW64_VERSION_MAJOR", "__MINGW64_VERSION_MINOR", "__MINGW64_VERSION_BUGFIX")
    versions = {"MinGW-w64 runtime": mingw, "winpthreads": mingw, "libstdc++": gcc, "libgcc": gcc,
                "xxHash": dotted(found, "XXH_VERSION_MAJOR", "XXH_VERSION_MINOR", "XXH_VERSION_RELEASE")}
    if uses_xxhash:
        by_part["xxHash"] = [args.xxhash]
    packages = {name: package_of(paths[0]) for name, paths in by_part.items()}
    # Debian's MinGW-w64 GCC calls itself "12-win32": its macros give the
    # major version only (12.0.0), its package the release (12.2.0).
    for name in ("libstdc++", "libgcc"):
        upstream = packages.get(name, ("", ""))[1]
        if upstream.startswith(found["__GNUC__"] + ".") and versions[name].endswith(".0.0"):
            versions[name] = upstream

    lines = ["# What the launcher stub carries statically, recorded by its build from its linker",
             "# map and its toolchain (cmake/record_stub_parts.py); hzl builds it in.",
             "stub\t" + args.version]
    for name, licence, what in PARTS:
        if name not in by_part:
            continue
        paths = by_part[name]
        linked = ", ".join(sorted({os.path.basename(p) for p in paths}))
        how = "compiled in from" if all(p.endswith(".h") for p in paths) else "linked in from"
        lines.append("\t".join(["part", name, versions[name], licence, packages[name][0],
                                "%s; %s %s" % (what, how, linked)]))
    text = "\n".join(lines) + "\n"
    try:
        with open(args.output) as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(args.output + ".tmp", "w") as f:
        f.write(text)
    os.replace(args.output + ".tmp", args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
