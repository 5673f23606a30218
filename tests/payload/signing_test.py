#!/usr/bin/python3
"""Signs a built launcher with scripts/sign-launcher, with a key and
certificates made for the run (no key lives in the repository), and checks:
two signings without a time stamp give the same bytes; a time stamp from a
local authority is applied and read back; hzl verify and hzl list name the
signer and still check everything else; the independent reader still
accepts the signed file; a byte changed after signing fails the signature
check; signing that cannot succeed writes nothing.

  signing_test.py --hzl HZL --sign-launcher SCRIPT --check-launcher PY
                  --objdump OBJDUMP --scratch DIR LAUNCHER.exe
"""
import argparse
import http.server
import os
import shutil
import subprocess
import sys
import threading

import pefile

failures = []
SIGNER = "CN=Velmora Test Signer, O=Kestrune Süd GmbH, C=DE"


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def run(*command, env=None):
    result = subprocess.run(list(command), capture_output=True, text=True, env=env)
    return result.returncode, result.stdout, result.stderr


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], check=True, cwd=cwd, capture_output=True)


def make_keys(scratch):
    """A self-signed signer with a non-ASCII organisation, a second key that
    belongs to no certificate, and a time stamp authority."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-utf8",
            "-subj", "/C=DE/O=Kestrune Süd GmbH/CN=Velmora Test Signer",
            "-keyout", "key.pem", "-out", "cert.pem", cwd=scratch)
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "other-key.pem",
            cwd=scratch)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Velmora Test TSA",
            "-addext", "extendedKeyUsage=critical,timeStamping", "-addext", "basicConstraints=CA:FALSE",
            "-keyout", "tsa-key.pem", "-out", "tsa-cert.pem", cwd=scratch)
    with open(os.path.join(scratch, "tsa.cnf"), "w") as f:
        f.write("[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\nserial = ./tsa-serial\n"
                "crypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                "digests = sha256, sha1\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
                "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
    with open(os.path.join(scratch, "tsa-serial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(scratch, "roots.pem"), "w") as out:
        for name in ("cert.pem", "tsa-cert.pem"):
            with open(os.path.join(scratch, name)) as f:
                out.write(f.read())


class TimeStampAuthority(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 authority on localhost, answering with `openssl ts`."""
    scratch = None

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with open(os.path.join(self.scratch, "query.tsq"), "wb") as f:
            f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "query.tsq",
                        "-inkey", "tsa-key.pem", "-signer", "tsa-cert.pem", "-out", "reply.tsr"],
                       check=True, cwd=self.scratch, capture_output=True)
        with open(os.path.join(self.scratch, "reply.tsr"), "rb") as f:
            reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def file_offset_of_payload(path, name):
    pe = pefile.PE(path)
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.name and type_entry.name.string.decode() == "FILE":
            for entry in type_entry.directory.entries:
                if entry.name.string.decode() == name:
                    data = entry.directory.entries[0].data.struct
                    return pe.get_offset_from_rva(data.OffsetToData), data.Size
    raise LookupError(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--hzl", "--sign-launcher", "--check-launcher", "--objdump", "--scratch"):
        parser.add_argument(option, required=True)
    parser.add_argument("launcher")
    args = parser.parse_args()
    scratch = os.path.abspath(args.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    make_keys(scratch)
    key, cert, roots = (os.path.join(scratch, n) for n in ("key.pem", "cert.pem", "roots.pem"))
    name = os.path.basename(args.launcher)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")

    def sign(out_dir, *extra, key=key, cert=cert, ca=cert):
        os.makedirs(os.path.join(scratch, out_dir), exist_ok=True)
        out = os.path.join(scratch, out_dir, name)
        status, stdout, stderr = run(args.sign_launcher, "sign", "--cert", cert, "--key", key, "--ca", ca,
                                     *extra, args.launcher, out, env=env)
        return status, out, stdout + stderr

    # Two signings without a time stamp: the same bytes, and a signature
    # that checks out against the signer's own certificate.
    status1, first, log1 = sign("first")
    status2, second, log2 = sign("second")
    if check(status1 == 0 and status2 == 0, f"signing failed:\n{log1}\n{log2}"):
        with open(first, "rb") as a, open(second, "rb") as b:
            check(a.read() == b.read(), "two signings of the same launcher with the same key differ")
        status, out, err = run(args.sign_launcher, "check", "--ca", cert, first)
        check(status == 0, f"the signed launcher's signature does not check out:\n{out}{err}")

        # hzl reads the signer and still checks everything else.
        status, out, err = run(args.hzl, "verify", first)
        check(status == 0 and ": good: " in out, f"hzl verify on the signed launcher: {status}\n{out}{err}")
        check(f"signed by {SIGNER}; Authenticode with SHA-256, not time-stamped" in out,
              f"hzl verify does not name the signer:\n{out}")
        status, out, err = run(args.hzl, "list", first)
        check(status == 0 and f"signature: signed by {SIGNER}; Authenticode with SHA-256" in out,
              f"hzl list does not name the signer: {status}\n{out}{err}")
        status, out, err = run(args.hzl, "list", args.launcher)
        check(status == 0 and "signature: none" in out, f"hzl list on the unsigned launcher:\n{out}{err}")

        # The independent reader accepts the signed launcher, debug link included.
        shutil.copy(args.launcher + ".debug", first + ".debug")
        status, out, err = run(sys.executable, args.check_launcher, "--objdump", args.objdump, first)
        check(status == 0, f"check_launcher.py refuses the signed launcher:\n{out}{err}")

        # A byte of a payload row changed after signing: the signature no
        # longer checks out, and hzl still reads the file.
        tampered = os.path.join(scratch, "tampered.exe")
        shutil.copy(first, tampered)
        offset, size = file_offset_of_payload(tampered, "TEST24")
        with open(tampered, "r+b") as f:
            f.seek(offset + size // 2)
            byte = f.read(1)[0]
            f.seek(offset + size // 2)
            f.write(bytes([byte ^ 0x20]))
        status, out, err = run(args.sign_launcher, "check", "--ca", cert, tampered)
        check(status == 1 and "differ from the ones that were signed" in err,
              f"the check passes a launcher changed after signing: {status}\n{out}{err}")
        status, out, err = run("osslsigncode", "verify", "-CAfile", cert, "-in", tampered)
        check(status != 0, "osslsigncode verify passes a launcher changed after signing")
        status, out, err = run(args.hzl, "list", tampered)
        check(f"signed by {SIGNER}" in out, f"hzl list on the changed launcher:\n{out}{err}")

    # A time stamp from a local authority: applied, checked against its root,
    # and read back by hzl.
    TimeStampAuthority.scratch = scratch
    server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampAuthority)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        status, stamped, log = sign("stamped", "--timestamp", url, ca=roots)
        if check(status == 0, f"signing with a time stamp failed:\n{log}"):
            status, out, err = run(args.hzl, "verify", stamped)
            check(status == 0 and f"signed by {SIGNER}; Authenticode with SHA-256, time-stamped 20" in out,
                  f"hzl verify does not show the time stamp:\n{out}{err}")
            # Without the authority's root the time stamp cannot be trusted.
            status, out, err = run(args.sign_launcher, "check", "--ca", cert, stamped)
            check(status == 1, f"the check trusts a time stamp from an unknown authority:\n{out}{err}")
    finally:
        server.shutdown()

    # Signing that cannot succeed leaves nothing under the output's name.
    for out_dir, label, extra in (
            ("refused-key", "a key that belongs to another certificate",
             {"key": os.path.join(scratch, "other-key.pem")}),
            ("refused-cert", "a certificate that is not there", {"cert": os.path.join(scratch, "missing.pem")}),
            ("refused-roots", "roots that the signer does not lead to",
             {"ca": os.path.join(scratch, "tsa-cert.pem")})):
        status, out, log = sign(out_dir, **extra)
        check(status == 1, f"signing with {label} gives {status}:\n{log}")
        left = os.listdir(os.path.join(scratch, out_dir))
        check(not left, f"signing with {label} left {left}")

    if not failures:
        print("all signing checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
