"""Checks a bill of materials that hzl wrote: valid against the official
CycloneDX JSON schema of the version it names, which must be the newest that
the schema package has (@cyclonedx/cyclonedx-library, res/schema, installed
from tests/sbom/package-lock.json), and true to the files it describes: the
launcher's SHA-256 and size, the stub's, each row's carried bytes (read from
the launcher with pefile, an independent reader) and, given the payload
description, each row's source file by name, size and SHA-256.

The schema's references to its neighbours (spdx, jsf, cryptography-defs) are
resolved from the same folder; nothing is fetched.

As a program:  bom_check.py --schemas DIR [--launcher EXE] [--stub STUB]
                            [--description TXT] BILL.cdx.json...
"""
import argparse
import functools
import hashlib
import json
import os
import re
import sys

import jsonschema
import pefile

SCHEMA_BASE = "http://cyclonedx.org/schema/"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def newest_version(schemas):
    """The newest CycloneDX version that the package has a JSON schema of."""
    versions = [tuple(int(n) for n in m.groups()) for m in
                (re.fullmatch(r"bom-(\d+)\.(\d+)\.SNAPSHOT\.schema\.json", f) for f in os.listdir(schemas)) if m]
    if not versions:
        raise SystemExit(f"no CycloneDX JSON schema in {schemas}: run scripts/install-deps and build the host tree")
    return "%d.%d" % max(versions)


@functools.lru_cache(maxsize=None)
def validator(schemas, version):
    store = {}
    for name in os.listdir(schemas):
        if name.endswith(".schema.json"):
            with open(os.path.join(schemas, name), encoding="utf-8") as f:
                document = json.load(f)
            # Under its own id and under the file name that the package's
            # schemas refer to it by.
            store[document.get("$id", SCHEMA_BASE + name)] = document
            store[SCHEMA_BASE + name] = document
    schema = store[SCHEMA_BASE + f"bom-{version}.SNAPSHOT.schema.json"]

    def offline(uri):
        raise jsonschema.RefResolutionError(f"{uri} is not in {schemas}; nothing is fetched")

    resolver = jsonschema.RefResolver.from_schema(schema, store=store, handlers={"http": offline, "https": offline})
    cls = jsonschema.validators.validator_for(schema)
    return cls(schema, resolver=resolver, format_checker=jsonschema.FormatChecker())


def schema_problems(bill, schemas):
    """Where the bill breaks the schema, and a bill of an older version than
    the newest the package has."""
    newest = newest_version(schemas)
    problems = []
    if bill.get("specVersion") != newest:
        problems.append(f"specVersion {bill.get('specVersion')!r}, but the newest schema is {newest}")
    for error in validator(schemas, newest).iter_errors(bill):
        where = "/".join(str(p) for p in error.absolute_path)
        problems.append(f"schema {newest}: at /{where}: {error.message[:300]}")
    return problems


def properties(component):
    return {p["name"]: p["value"] for p in component.get("properties", [])}


def only_sha256(component):
    hashes = component.get("hashes", [])
    return hashes[0]["content"] if len(hashes) == 1 and hashes[0]["alg"] == "SHA-256" else None


def carried_rows(launcher):
    """The launcher's FILE/TESTn resources, by name."""
    pe = pefile.PE(launcher, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    data = pe.__data__
    rows = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.name is not None and str(kind.name) == "FILE":
            for entry in kind.directory.entries:
                struct = entry.directory.entries[0].data.struct
                offset = pe.get_offset_from_rva(struct.OffsetToData)
                rows[str(entry.name)] = bytes(data[offset:offset + struct.Size])
    pe.close()
    return rows


def description_files(path):
    """TARGET -> the file it names, as the payload description says."""
    folder = os.path.dirname(os.path.abspath(path))
    files = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            target, _, source = line.partition("=")
            files[target.strip()] = os.path.join(folder, source.strip())
    return files


def digest_problems(bill, launcher=None, stub=None, description=None):
    """Where the bill's facts differ from the files."""
    problems = []
    described = bill["metadata"]["component"]
    if launcher:
        with open(launcher, "rb") as f:
            image = f.read()
        if only_sha256(described) != sha256(image):
            problems.append(f"the launcher's SHA-256 is not that of {launcher}")
        if properties(described).get("velmora:file:size") != str(len(image)):
            problems.append(f"the launcher's size is not that of {launcher}")
    components = {c["bom-ref"]: c for c in bill["components"]}
    if stub:
        with open(stub, "rb") as f:
            stub_bytes = f.read()
        if only_sha256(components.get("stub", {})) != sha256(stub_bytes):
            problems.append(f"the stub's SHA-256 is not that of {stub}")
    rows = carried_rows(launcher) if launcher else {}
    sources = description_files(description) if description else {}
    payload = [c for c in bill["components"] if c["bom-ref"].startswith("payload/")]
    if len(payload) != 24:
        problems.append(f"{len(payload)} payload rows, not 24")
    for row in payload:
        resource = row["bom-ref"][len("payload/"):]
        facts = properties(row)
        if launcher:
            carried = rows.get(resource)
            if carried is None:
                problems.append(f"{resource}: not in {launcher}")
            elif only_sha256(row) != sha256(carried) or facts["velmora:payload:size"] != str(len(carried)):
                problems.append(f"{resource}: the carried bytes' digest or size is not that of the launcher's row")
            elif facts["velmora:payload:form"] == "plain" and facts["velmora:source:sha-256"] != sha256(carried):
                problems.append(f"{resource}: a plain row whose source is not what it carries")
        if description:
            path = sources.get(row["name"])
            with open(path, "rb") as f:
                source = f.read()
            if facts.get("velmora:source:name") != os.path.basename(path):
                problems.append(f"{resource}: source name {facts.get('velmora:source:name')!r}, "
                                f"the description names {path}")
            if facts["velmora:source:sha-256"] != sha256(source) or facts["velmora:source:size"] != str(len(source)):
                problems.append(f"{resource}: the source's digest or size is not that of {path}")
    return problems


def check(bill_path, schemas, launcher=None, stub=None, description=None):
    with open(bill_path, encoding="utf-8") as f:
        bill = json.load(f)
    return [f"{bill_path}: {p}" for p in
            schema_problems(bill, schemas) + digest_problems(bill, launcher, stub, description)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--launcher")
    parser.add_argument("--stub")
    parser.add_argument("--description")
    parser.add_argument("bills", nargs="+")
    args = parser.parse_args()
    problems = []
    for bill in args.bills:
        problems += check(bill, args.schemas, args.launcher, args.stub, args.description)
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print("valid against the CycloneDX %s schema and true to the files: %s" %
              (newest_version(args.schemas), " ".join(args.bills)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
