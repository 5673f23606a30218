#!/usr/bin/python3
"""Signing with a key that lives on a token, through PKCS #11, as a release
engineer does it with `make launcher`: a SoftHSM token made for the run in a
scratch folder (its own softhsm2.conf), a key and its certificate put on it
with pkcs11-tool and the key file then removed, and checks that:

- the signed launcher passes scripts/sign-launcher check and osslsigncode
  verify, and its bill of materials describes the signed bytes (valid
  against the CycloneDX schema, the same rows and stub as the unsigned
  launcher's bill);
- signing twice, and with the certificate taken from the token, gives the
  same bytes;
- a wrong PIN, a missing module, a key that is not on the token and a
  certificate that does not belong to the key each end in one line that
  says so, and leave nothing in build/release/, not even what a good run
  left there before;
- a PIN asked on the terminal is not echoed, reaches osslsigncode through a
  pipe (never on its command line, never in a file), and without a terminal
  and a PIN file the run says what to give;
- the PIN never appears in anything that was printed.

`make launcher` runs in a small copy of the project (the Makefile, scripts/
and the stub's debug file) with HZL= the host hzl, so that nothing is built.

  token_signing_test.py --source DIR --hzl HZL --stub STUB --schemas DIR
                        --reference REFERENCE.exe --scratch DIR
"""
import argparse
import json
import os
import pty
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sbom"))
import bom_check  # noqa: E402

failures = []
NAME = "Setup_Velmora2024_Win64"
PIN = "4711-Velmora-PIN"
SO_PIN = "so-secret-0815"
TOKEN = "Velmora Release"
KEY_URI = "pkcs11:token=Velmora%20Release;object=release%20key"
MODULES = ["/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"]
printed = []  # everything any run printed, searched for the PIN at the end


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def run(command, env, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd)
    printed.append(result.stdout + result.stderr)
    return result.returncode, result.stdout, result.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_token(scratch, env):
    """The token, its key and certificate, and a certificate of another key."""
    hsm = os.path.join(scratch, "hsm")
    os.makedirs(os.path.join(hsm, "tokens"))
    with open(os.path.join(hsm, "softhsm2.conf"), "w") as f:
        f.write(f"directories.tokendir = {hsm}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
    env["SOFTHSM2_CONF"] = os.path.join(hsm, "softhsm2.conf")
    module = next((m for m in MODULES if os.path.exists(m)), None)
    if module is None:
        raise SystemExit("SoftHSM's module is not installed (Debian's softhsm2; scripts/install-deps installs it)")

    def tool(*command):
        subprocess.run(list(command), check=True, capture_output=True, env=env, cwd=hsm)

    tool("softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--so-pin", SO_PIN, "--pin", PIN)
    tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/C=DE/O=Kestrune GmbH/CN=Velmora Token Signer", "-keyout", "key.pem", "-out", "cert.pem")
    tool("openssl", "rsa", "-in", "key.pem", "-outform", "DER", "-out", "key.der")
    tool("openssl", "x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der")
    for path, kind in (("key.der", "privkey"), ("cert.der", "cert")):
        tool("pkcs11-tool", "--module", module, "--token-label", TOKEN, "--login", "--pin", PIN,
             "--write-object", path, "--type", kind, "--id", "01", "--label", "release key")
    # From here on the key exists only on the token.
    for name in ("key.pem", "key.der"):
        os.remove(os.path.join(hsm, name))
    tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Someone Else",
         "-keyout", "other-key.pem", "-out", "other-cert.pem")
    for name, text in (("pin.txt", PIN + "\n"), ("wrong-pin.txt", "0000\n")):
        with open(os.open(os.path.join(hsm, name), os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(text)
    return hsm, module


def project_copy(scratch, source, stub):
    """What `make launcher` needs of the project when hzl is given."""
    project = os.path.join(scratch, "project")
    shutil.copytree(os.path.join(source, "scripts"), os.path.join(project, "scripts"))
    shutil.copy(os.path.join(source, "Makefile"), project)
    shutil.copytree(os.path.join(source, "tests", "data"), os.path.join(project, "tests", "data"))
    stub_folder = os.path.join(project, "build", "stub", "launcher", "stub")
    os.makedirs(stub_folder)
    shutil.copy(stub + ".debug", stub_folder)
    return project


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--source", "--hzl", "--stub", "--schemas", "--reference", "--scratch"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    scratch = os.path.abspath(args.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # The make that runs ctest may have left its jobserver in the environment.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env["SOURCE_DATE_EPOCH"] = "1700000000"
    env["TMPDIR"] = os.path.join(scratch, "tmp")
    os.makedirs(env["TMPDIR"])
    hsm, module = make_token(scratch, env)
    cert = os.path.join(hsm, "cert.pem")
    project = project_copy(scratch, os.path.abspath(args.source), args.stub)
    release = os.path.join(project, "build", "release")
    description = os.path.join(project, "tests", "data", "test-payload.txt")
    signer = "CN=Velmora Token Signer, O=Kestrune GmbH, C=DE"

    def make_launcher(**variables):
        settings = dict(PAYLOAD=description, HZL=args.hzl, SIGN_PKCS11_MODULE=module, SIGN_KEY=KEY_URI,
                        SIGN_CERT=cert, SIGN_CA=cert, SIGN_PASS_FILE=os.path.join(hsm, "pin.txt"))
        settings.update(variables)
        command = ["make", "-C", project, "launcher"] + [f"{k}={v}" for k, v in settings.items() if v is not None]
        return run(command, env)

    def delivered():
        return sorted(os.listdir(release)) if os.path.isdir(release) else []

    # A good run: signed, checked, and its bill that of the signed bytes.
    first = None
    status, out, err = make_launcher()
    launcher, bill = os.path.join(release, NAME + ".exe"), os.path.join(release, NAME + ".cdx.json")
    if check(status == 0, f"make launcher with the key on the token: {status}\n{out}{err}"):
        check(delivered() == [NAME + ".cdx.json", NAME + ".exe", NAME + ".exe.debug"],
              f"build/release/ holds {delivered()}")
        sign_launcher = os.path.join(project, "scripts", "sign-launcher")
        status, out, err = run([sign_launcher, "check", "--ca", cert, launcher], env)
        check(status == 0, f"sign-launcher check refuses the token's signature:\n{out}{err}")
        status, out, err = run(["osslsigncode", "verify", "-CAfile", cert, "-in", launcher], env)
        check(status == 0, f"osslsigncode verify refuses the token's signature:\n{out}{err}")
        status, out, err = run([args.hzl, "verify", launcher], env)
        check(status == 0 and f"signed by {signer}" in out, f"hzl verify: {status}\n{out}{err}")
        for p in bom_check.check(bill, args.schemas, launcher, args.stub, description):
            check(False, p)
        with open(bill) as f:
            signed_bill = json.load(f)
        with open(args.reference[:-len(".exe")] + ".cdx.json") as f:
            unsigned_bill = json.load(f)
        check(signed_bill["components"] == unsigned_bill["components"],
              "the signed launcher's bill describes other rows or another stub than the unsigned one's")
        check(f"signed by {signer}" in bom_check.properties(signed_bill["metadata"]["component"]).get(
            "velmora:launcher:signature", ""), "the bill does not name the signer")
        first = (read(launcher), read(bill))

        # Twice, and with the certificate from the token: the same bytes.
        for label, variables in (("again", {}), ("with the certificate from the token",
                                                 {"SIGN_CERT": KEY_URI + ";type=cert"})):
            status, out, err = make_launcher(**variables)
            if check(status == 0, f"make launcher {label}: {status}\n{out}{err}"):
                check((read(launcher), read(bill)) == first, f"signed {label}, the launcher or its bill differ")

    # Each failure: one line that says what, and nothing left in build/release/.
    cases = [
        ("a wrong PIN", {"SIGN_PASS_FILE": os.path.join(hsm, "wrong-pin.txt")}, "the token refused the PIN"),
        ("a missing module", {"SIGN_PKCS11_MODULE": os.path.join(scratch, "no-such-module.so")},
         "no PKCS #11 module at " + os.path.join(scratch, "no-such-module.so")),
        ("a key that is not on the token", {"SIGN_KEY": KEY_URI.replace("release%20key", "old%20key")},
         "no private key " + KEY_URI.replace("release%20key", "old%20key") + " on the token"),
        ("a certificate of another key", {"SIGN_CERT": os.path.join(hsm, "other-cert.pem")},
         "the certificate " + os.path.join(hsm, "other-cert.pem") + " does not belong to the key " + KEY_URI),
    ]
    for label, variables, message in cases:
        if not delivered():
            make_launcher()  # a good run's launcher, which the failed run must not leave behind
        status, out, err = make_launcher(**variables)
        check(status != 0, f"make launcher with {label} succeeds")
        lines = [line for line in err.splitlines() if line.startswith(("sign-launcher: ", "make launcher: "))]
        check(len(lines) == 1 and message in lines[0], f"with {label}, not one line saying {message!r}:\n{err}")
        check(delivered() == [], f"with {label}, build/release/ still holds {delivered()}")
        # sign-launcher on its own: status 1, one line.
        settings = {"SIGN_PKCS11_MODULE": module, "SIGN_KEY": KEY_URI, "SIGN_CERT": cert,
                    "SIGN_PASS_FILE": os.path.join(hsm, "pin.txt")}
        settings.update(variables)
        out_exe = os.path.join(scratch, "alone.exe")
        status, out, err = run([os.path.join(project, "scripts", "sign-launcher"), "sign",
                                "--pkcs11-module", settings["SIGN_PKCS11_MODULE"], "--key", settings["SIGN_KEY"],
                                "--cert", settings["SIGN_CERT"], "--pass-file", settings["SIGN_PASS_FILE"],
                                args.reference, out_exe], env)
        check(status == 1 and err.count("\n") == 1 and message in err,
              f"sign-launcher with {label}: status {status}, not one line saying {message!r}:\n{err}")
        check(not os.path.exists(out_exe), f"sign-launcher with {label} wrote {out_exe}")

    # The PIN from the terminal: not echoed, handed over through a pipe.
    wrapper_log = os.path.join(scratch, "osslsigncode-calls")
    wrapper_bin = os.path.join(scratch, "bin")
    os.makedirs(wrapper_bin)
    real = shutil.which("osslsigncode")
    with open(os.path.join(wrapper_bin, "osslsigncode"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >>'{wrapper_log}'\nexec '{real}' \"$@\"\n")
    os.chmod(os.path.join(wrapper_bin, "osslsigncode"), 0o755)
    tty_env = dict(env, PATH=wrapper_bin + os.pathsep + env["PATH"])
    asked = os.path.join(scratch, "asked.exe")
    pid, terminal = pty.fork()
    if pid == 0:
        os.execve(os.path.join(project, "scripts", "sign-launcher"),
                  ["sign-launcher", "sign", "--pkcs11-module", module, "--key", KEY_URI, "--cert", cert,
                   "--ca", cert, args.reference, asked], tty_env)
    shown, answered = b"", False
    while True:
        try:
            data = os.read(terminal, 1024)
        except OSError:
            break
        if not data:
            break
        shown += data
        if not answered and b"PIN of the token" in shown:
            os.write(terminal, (PIN + "\n").encode())
            answered = True
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    text = shown.decode(errors="replace")
    printed.append(text)
    check(answered and status == 0 and os.path.exists(asked), f"signing with the PIN asked on the terminal:\n{text}")
    with open(wrapper_log) as f:
        calls = f.read()
    check("-readpass /dev/fd/3" in calls, f"osslsigncode did not read the PIN from the pipe: {calls}")
    for folder, _, files in os.walk(scratch):
        for name in files:
            path = os.path.join(folder, name)
            if path != os.path.join(hsm, "pin.txt") and not os.path.islink(path):
                check(PIN.encode() not in read(path), f"the PIN is in {path}")
    # The reference is the launcher that make launcher made and signed above.
    if answered and first is not None and os.path.exists(asked):
        check(read(asked) == first[0], "signed with the PIN from the terminal, the launcher differs")

    # No terminal and no PIN file: it says what to give, and signs nothing.
    status, out, err = run(["setsid", "-w", os.path.join(project, "scripts", "sign-launcher"), "sign",
                            "--pkcs11-module", module, "--key", KEY_URI, "--cert", cert, args.reference,
                            os.path.join(scratch, "unasked.exe")], env)
    check(status == 1 and "give --pass-file FILE" in err and err.count("\n") == 1,
          f"without a terminal or a PIN file: {status}\n{err}")

    check(not any(PIN in text for text in printed), "the PIN was printed")
    if not failures:
        print("all token signing checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
