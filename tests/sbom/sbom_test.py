#!/usr/bin/python3
"""hzl's bills of materials against the official CycloneDX schema and the
files they describe, with the launchers that the host hzl makes from a
payload description and the stub it carries: two makes give the same bill;
hzl sbom gives it again from the launcher and its description, and without
the description the same digests and no source names; SOURCE_DATE_EPOCH
gives the time; the stub's parts are named with versions and licences; and
the check itself refuses a bill that breaks the schema.

  sbom_test.py --hzl HZL --stub STUB --schemas DIR --description TXT --scratch DIR
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import bom_check

failures = []
NAME = "Setup_Velmora2024_Win64"


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def run(*command, env=None):
    result = subprocess.run(list(command), capture_output=True, env=env)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--hzl", "--stub", "--schemas", "--description", "--scratch"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    scratch = os.path.abspath(args.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}

    def problems(bill, launcher, description=args.description):
        return bom_check.check(bill, args.schemas, launcher, args.stub, description)

    # Two makes, with one thread and with two, in two folders: the same bill,
    # valid and true to the launcher, the stub and the description's files.
    made = {}
    for folder, jobs in (("a", "1"), ("b", "2")):
        launcher = os.path.join(scratch, folder, NAME + ".exe")
        os.makedirs(os.path.dirname(launcher))
        status, _, err = run(args.hzl, "make-launcher", "-q", "-j", jobs, args.description, launcher, env=env)
        check(status == 0, f"make-launcher into {folder}/: {status} {err}")
        made[folder] = (launcher, os.path.join(scratch, folder, NAME + ".cdx.json"))
    launcher, bill = made["a"]
    for p in problems(bill, launcher):
        check(False, p)
    check(read(bill) == read(made["b"][1]), "two makes from the same inputs give different bills")

    # From the launcher and its description: the same bill, byte for byte.
    status, out, err = run(args.hzl, "sbom", "--description", args.description, launcher, env=env)
    check(status == 0 and out == read(bill), f"hzl sbom --description does not give make-launcher's bill: {err}")

    # From the launcher alone: valid, the same digests, no source names.
    alone = os.path.join(scratch, "alone.cdx.json")
    status, _, err = run(args.hzl, "sbom", "-q", launcher, alone, env=env)
    if check(status == 0, f"hzl sbom: {status} {err}"):
        for p in problems(alone, launcher, description=None):
            check(False, p)
        with open(bill) as f:
            full = json.load(f)
        with open(alone) as f:
            bare = json.load(f)
        for known, unknown in zip(full["components"], bare["components"]):
            facts, bare_facts = bom_check.properties(known), bom_check.properties(unknown)
            if known["bom-ref"] == "stub":
                check(known == unknown, "hzl sbom describes the stub otherwise than make-launcher")
                continue
            check("velmora:source:name" not in bare_facts, f"{unknown['bom-ref']}: a source name from nowhere")
            check("not recorded in the launcher" in unknown["description"],
                  f"{unknown['bom-ref']}: does not say that the source's name is unknown")
            for fact in ("velmora:source:sha-256", "velmora:source:size", "velmora:payload:size"):
                check(facts[fact] == bare_facts[fact], f"{unknown['bom-ref']}: {fact} differs from make-launcher's")
        check(full["serialNumber"] != bare["serialNumber"], "two different bills share a serial number")

    # SOURCE_DATE_EPOCH gives the time, and still the same bill twice.
    timed = []
    for folder in ("t1", "t2"):
        out = os.path.join(scratch, folder, NAME + ".exe")
        os.makedirs(os.path.dirname(out))
        status, _, err = run(args.hzl, "make-launcher", "-q", args.description, out,
                             env=dict(env, SOURCE_DATE_EPOCH="1700000000"))
        check(status == 0, f"make-launcher with SOURCE_DATE_EPOCH: {err}")
        timed.append(os.path.join(scratch, folder, NAME + ".cdx.json"))
    if os.path.exists(timed[0]):
        for p in problems(timed[0], os.path.join(scratch, "t1", NAME + ".exe")):
            check(False, p)
        with open(timed[0]) as f:
            check(json.load(f)["metadata"].get("timestamp") == "2023-11-14T22:13:20Z",
                  "the time is not SOURCE_DATE_EPOCH's")
        check(read(timed[0]) == read(timed[1]), "two makes at one SOURCE_DATE_EPOCH give different bills")

    # What the stub carries, as its build recorded it.
    with open(bill) as f:
        stub = next(c for c in json.load(f)["components"] if c["bom-ref"] == "stub")
    parts = {p["name"]: p for p in stub.get("components", [])}
    for name in ("MinGW-w64 runtime", "libstdc++", "libgcc", "xxHash"):
        part = parts.get(name)
        if check(part is not None, f"the stub's parts do not name {name}"):
            check(re.fullmatch(r"\d+(\.\d+)+", part.get("version", "")) is not None,
                  f"{name}: version {part.get('version')!r}")
            check(len(part.get("licenses", [])) == 1 and part["licenses"][0].get("expression"),
                  f"{name}: no licence expression")
            check(part.get("purl", "pkg:deb/").startswith("pkg:deb/"), f"{name}: purl {part.get('purl')!r}")
    check(re.fullmatch(r"\d+\.\d+", stub.get("version", "")) is not None, f"the stub's version {stub.get('version')!r}")

    # The check refuses what breaks the schema: a hash algorithm that
    # CycloneDX does not know, a key it does not have.
    with open(bill) as f:
        broken = json.load(f)
    broken["metadata"]["component"]["hashes"][0]["alg"] = "XXH128"
    broken["components"][1]["size"] = 12
    broken_path = os.path.join(scratch, "broken.cdx.json")
    with open(broken_path, "w") as f:
        json.dump(broken, f)
    found = bom_check.check(broken_path, args.schemas)
    check(any("hashes/0/alg" in p for p in found) and any("components/1" in p for p in found),
          f"the schema check passes a broken bill: {found}")

    if not failures:
        print("all bill of materials checks passed (CycloneDX %s)" % bom_check.newest_version(args.schemas))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
