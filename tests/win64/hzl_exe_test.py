#!/usr/bin/env python3
"""hzl.exe as a release engineer runs it on a Windows build agent, under
64-bit Wine, checked against the Linux hzl run on the same inputs.

  hzl_exe_test.py GROUP --hzl-exe EXE --host-hzl HZL --wine-run SCRIPT
                  --wine-root ROOT --data DIR --work DIR

Each GROUP is one ctest test; the cases inside a group are tables. Paths
given to hzl.exe are relative to its working folder (which Wine shows as a
folder of drive Z:) unless a case is about absolute Windows paths.
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None

# File names in several scripts: the command line reaches hzl.exe in UTF-16,
# and every file call must take them whole.
NAMES = ["Übersicht.txt", "Περιγραφή.txt", "説明書.txt", "plain.txt"]


def run(argv, cwd, stdin=None):
    env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    return subprocess.run(argv, cwd=cwd, input=stdin, capture_output=True, env=env, timeout=600)


def exe(*args, cwd, stdin=None):
    return run([ARGS.wine_run, ARGS.wine_root, ARGS.hzl_exe, *args], cwd, stdin)


def host(*args, cwd, stdin=None):
    return run([ARGS.host_hzl, *args], cwd, stdin)


def text(data):
    """Console text as the Linux tool prints it: Windows ends lines with CR LF."""
    return data.decode("utf-8").replace("\r\n", "\n")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Workspace(unittest.TestCase):
    """A fresh folder per test, with the small fixtures copied in."""

    def setUp(self):
        self.dir = os.path.join(ARGS.work, self.id().split(".")[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        for name in ("gpl3.txt", "words.txt", "random64k.bin", "msrle32.dll", "gpl3.hzl", "gpl3-cut.hzl",
                     "not-a-container.hzl"):
            shutil.copy(os.path.join(ARGS.data, name), self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def same_as_host(self, args, stdin=None, compare_out=True):
        """Runs both tools; their statuses and messages must agree."""
        w = exe(*args, cwd=self.dir, stdin=stdin)
        h = host(*args, cwd=self.dir, stdin=stdin)
        self.assertEqual(w.returncode, h.returncode, (args, w.stderr, h.stderr))
        self.assertEqual(text(w.stderr), text(h.stderr), args)
        if compare_out:
            self.assertEqual(text(w.stdout), text(h.stdout), args)
        return w

    def folder_names(self):
        return sorted(os.listdir(self.dir))


class Cli(Workspace):
    def test_version_names_the_same_stub_as_the_host_hzl(self):
        w = exe("--version", cwd=self.dir)
        self.assertEqual(w.returncode, 0, w.stderr)
        self.assertEqual(text(w.stdout), text(host("--version", cwd=self.dir).stdout))
        self.assertTrue(text(w.stdout).startswith("hzl "))
        self.assertIn("launcher stub: ", text(w.stdout))
        self.assertNotIn("none built in", text(w.stdout))

    def test_help_lists_every_command(self):
        w = exe("--help", cwd=self.dir)
        self.assertEqual(w.returncode, 0, w.stderr)
        for command in ("pack", "unpack", "info", "test", "list", "verify", "extract", "build-payload",
                        "make-launcher", "sbom"):
            self.assertIn(command, text(w.stdout))
        for command in ("pack", "make-launcher", "sbom", "extract"):
            with self.subTest(command=command):
                self.same_as_host([command, "--help"])

    def test_statuses_and_messages_match_the_linux_tool(self):
        # (arguments, expected status): usage errors are 2, failures 1.
        cases = [
            ([], 2),
            (["frobnicate"], 2),
            (["--bogus"], 2),
            (["pack", "gpl3.txt"], 2),
            (["unpack", "--fast", "a", "b"], 2),
            (["make-launcher", "-j", "0", "a", "b"], 2),
            (["pack", "missing.txt", "out.hzl"], 1),
            (["unpack", "not-a-container.hzl", "out.txt"], 1),
            (["unpack", "gpl3-cut.hzl", "out.txt"], 1),
            (["info", "gpl3.hzl"], 0),
            (["test", "gpl3.hzl", "gpl3-cut.hzl"], 1),
            (["test", "gpl3.hzl"], 0),
            (["list", "gpl3.txt"], 1),
            (["verify", "missing.exe"], 1),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                w = self.same_as_host(args)
                self.assertEqual(w.returncode, status)
                self.assertFalse(os.path.exists(self.path("out.hzl")))
                self.assertFalse(os.path.exists(self.path("out.txt")))


class Codec(Workspace):
    def test_pack_unpack_and_test_with_names_in_any_script(self):
        for name in NAMES:
            with self.subTest(name=name):
                source = read(self.path("gpl3.txt"))
                write(self.path(name), source)
                packed = name + ".hzl"
                w = exe("pack", name, packed, cwd=self.dir)
                self.assertEqual(w.returncode, 0, text(w.stderr))
                self.assertTrue(os.path.exists(self.path(packed)), self.folder_names())
                self.assertEqual(host("pack", name, "host.hzl", cwd=self.dir).returncode, 0)
                self.assertEqual(read(self.path(packed)), read(self.path("host.hzl")))
                back = "back-" + name
                self.assertEqual(exe("unpack", packed, back, cwd=self.dir).returncode, 0)
                self.assertEqual(read(self.path(back)), source)
                t = exe("test", packed, cwd=self.dir)
                self.assertEqual(t.returncode, 0, text(t.stderr))
                self.assertIn(packed, text(t.stdout))
                self.same_as_host(["info", packed])

    def test_messages_name_non_ascii_files_in_utf8(self):
        w = self.same_as_host(["unpack", "Übersicht-fehlt.hzl", "out.txt"])
        self.assertEqual(w.returncode, 1)
        self.assertIn("Übersicht-fehlt.hzl: No such file or directory", text(w.stderr))

    def test_standard_streams_carry_binary_data(self):
        data = read(self.path("random64k.bin"))
        packed = exe("pack", "-", "-", cwd=self.dir, stdin=data)
        self.assertEqual(packed.returncode, 0, text(packed.stderr))
        self.assertEqual(packed.stdout, host("pack", "-", "-", cwd=self.dir, stdin=data).stdout)
        unpacked = exe("unpack", "-", "-", cwd=self.dir, stdin=packed.stdout)
        self.assertEqual(unpacked.returncode, 0, text(unpacked.stderr))
        self.assertEqual(unpacked.stdout, data)

    def test_absolute_windows_paths(self):
        source = windows_path(self.path("words.txt"))
        out = windows_path(self.path("Wörter.hzl"))
        w = exe("pack", source, out, cwd="/")
        self.assertEqual(w.returncode, 0, text(w.stderr))
        self.assertEqual(exe("unpack", out, "back.txt", cwd=self.dir).returncode, 0)
        self.assertEqual(read(self.path("back.txt")), read(self.path("words.txt")))


class Output(Workspace):
    def test_a_failed_command_leaves_the_old_file_whole(self):
        # (arguments, the output they name); each fails after it began.
        cases = [
            (["unpack", "gpl3-cut.hzl", "old.txt"], "old.txt"),
            (["unpack", "not-a-container.hzl", "old.txt"], "old.txt"),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                write(self.path(out), b"the old content\n")
                before = self.folder_names()
                w = exe(*args, cwd=self.dir)
                self.assertEqual(w.returncode, 1)
                self.assertEqual(read(self.path(out)), b"the old content\n")
                self.assertEqual(self.folder_names(), before, "a temporary file was left behind")

    def test_a_finished_command_replaces_the_old_file(self):
        write(self.path("old.txt"), b"x" * 200000)
        w = exe("unpack", "gpl3.hzl", "old.txt", cwd=self.dir)
        self.assertEqual(w.returncode, 0, text(w.stderr))
        self.assertEqual(read(self.path("old.txt")), read(self.path("gpl3.txt")))
        self.assertEqual([n for n in self.folder_names() if "hzl-" in n], [])

    def test_an_output_that_is_an_input_is_refused(self):
        # The same file under other spellings: Windows separators, another
        # case, a detour through the folder, a full path.
        full = windows_path(self.path("words.txt"))
        cases = [
            ["pack", "words.txt", "words.txt"],
            ["pack", "words.txt", ".\\words.txt"],
            ["pack", "words.txt", "WORDS.TXT"],
            ["pack", "words.txt", full],
            ["unpack", "gpl3.hzl", "..\\" + os.path.basename(self.dir) + "\\gpl3.hzl"],
        ]
        for args in cases:
            with self.subTest(args=args):
                before = {n: read(self.path(n)) for n in self.folder_names()}
                w = exe(*args, cwd=self.dir)
                self.assertEqual(w.returncode, 1, text(w.stderr))
                self.assertIn("is the same file as the input", text(w.stderr))
                self.assertEqual({n: read(self.path(n)) for n in self.folder_names()}, before)

    def test_devices_are_written_in_place(self):
        for device in ("NUL", "nul"):
            with self.subTest(device=device):
                w = exe("unpack", "gpl3.hzl", device, cwd=self.dir)
                self.assertEqual(w.returncode, 0, text(w.stderr))
                self.assertNotIn(device, self.folder_names())
                self.assertEqual([n for n in self.folder_names() if "hzl-" in n], [])


class Launcher(Workspace):
    """make-launcher from a description whose paths use backslashes and name
    a file outside ASCII; the launcher then read back by list, verify and
    extract."""

    def make_payload(self, separator, absolute=False):
        os.makedirs(self.path("payload", "bin"), exist_ok=True)
        os.makedirs(self.path("payload", "docs"), exist_ok=True)
        shutil.copy(self.path("msrle32.dll"), self.path("payload", "bin", "velmora.dll"))
        shutil.copy(self.path("gpl3.txt"), self.path("payload", "docs", "Übersicht.txt"))
        shutil.copy(self.path("words.txt"), self.path("payload", "docs", "説明書.txt"))
        shutil.copy(self.path("random64k.bin"), self.path("payload", "Παράδειγμα.bin"))
        rows = [line.split("=", 1) for line in read(os.path.join(ARGS.data, "test-payload.txt")).decode().splitlines()
                if line.strip() and not line.startswith("#")]
        files = {"msrle32.dll": ["bin", "velmora.dll"], "gpl3.txt": ["docs", "Übersicht.txt"],
                 "words.txt": ["docs", "説明書.txt"], "random64k.bin": ["Παράδειγμα.bin"]}
        lines = ["# made by the test; its paths use " + repr(separator)]
        for target, source in rows:
            parts = files[source.strip()]
            path = separator.join(parts)
            if absolute:
                path = windows_path(self.path("payload", *parts))
            lines.append(target.strip() + " = " + path)
        name = "payload-" + ("abs" if absolute else "bs" if separator == "\\" else "slash") + ".txt"
        write(self.path("payload", name), ("\n".join(lines) + "\n").encode())
        return os.path.join("payload", name)

    def test_the_launcher_is_byte_identical_to_the_linux_tools(self):
        linux = self.make_payload("/")
        self.assertEqual(host("make-launcher", "-q", linux, "linux.exe", cwd=self.dir).returncode, 0)
        # (description, where hzl.exe runs, OUT): backslashes, absolute drive
        # paths, and a description named from another folder.
        cases = [
            (self.make_payload("\\"), self.dir, "Setup_Velmora2024_Win64.exe"),
            (self.make_payload("\\", absolute=True), self.dir, "Setup_Velmora2024_Win64.exe"),
            (linux, self.dir, "Setup_Velmora2024_Win64.exe"),
            ("..\\payload\\payload-bs.txt", self.path("docs"), "..\\Setup_Velmora2024_Win64.exe"),
        ]
        os.makedirs(self.path("docs"), exist_ok=True)
        for description, cwd, out in cases:
            with self.subTest(description=description, cwd=cwd):
                target = self.path("Setup_Velmora2024_Win64.exe")
                if os.path.exists(target):
                    os.remove(target)
                w = exe("make-launcher", description, out, cwd=cwd)
                self.assertEqual(w.returncode, 0, text(w.stderr))
                self.assertIn("Setup_Velmora2024_Win64.exe", text(w.stdout))
                self.assertEqual(read(target), read(self.path("linux.exe")))

    def test_list_verify_and_extract_read_it_back(self):
        description = self.make_payload("\\")
        self.assertEqual(exe("make-launcher", "-q", description, "Setup.exe", cwd=self.dir).returncode, 0)
        # Its bill of materials is the Linux hzl's, and so is the one that
        # sbom writes from the launcher alone.
        os.makedirs(self.path("linux"), exist_ok=True)
        self.assertEqual(host("make-launcher", "-q", self.make_payload("/"), "linux/Setup.exe",
                              cwd=self.dir).returncode, 0)
        self.assertEqual(read(self.path("Setup.cdx.json")), read(self.path("linux", "Setup.cdx.json")))
        self.same_as_host(["sbom", "Setup.exe"])
        for args in (["list", "Setup.exe"], ["verify", "Setup.exe"]):
            with self.subTest(args=args):
                w = self.same_as_host(args)
                self.assertEqual(w.returncode, 0)
        w = exe("extract", "Setup.exe", "Ausgabe-ü", cwd=self.dir)
        self.assertEqual(w.returncode, 0, text(w.stderr))
        self.assertEqual(host("extract", "Setup.exe", "linux-out", cwd=self.dir).returncode, 0)
        self.assertEqual(sorted(os.listdir(self.path("Ausgabe-ü"))), sorted(os.listdir(self.path("linux-out"))))
        for name in os.listdir(self.path("linux-out")):
            self.assertEqual(read(self.path("Ausgabe-ü", name)), read(self.path("linux-out", name)), name)

    def test_a_damaged_launcher_fails_verify(self):
        description = self.make_payload("\\")
        self.assertEqual(exe("make-launcher", "-q", description, "Setup.exe", cwd=self.dir).returncode, 0)
        image = bytearray(read(self.path("Setup.exe")))
        image[len(image) // 2] ^= 0xFF
        write(self.path("Broken.exe"), bytes(image))
        w = self.same_as_host(["verify", "Broken.exe"])
        self.assertEqual(w.returncode, 1)

    def test_problems_of_the_description_name_each_row(self):
        description = self.make_payload("\\")
        os.remove(self.path("payload", "docs", "説明書.txt"))
        write(self.path("Setup.exe"), b"the old launcher")
        w = exe("make-launcher", description, "Setup.exe", cwd=self.dir)
        self.assertEqual(w.returncode, 1)
        self.assertIn("docs\\説明書.txt", text(w.stderr))
        self.assertIn("No such file or directory", text(w.stderr))
        self.assertEqual(read(self.path("Setup.exe")), b"the old launcher")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("group")
    for option in ("--hzl-exe", "--host-hzl", "--wine-run", "--wine-root", "--data", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.work = os.path.join(ARGS.work, ARGS.group)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[ARGS.group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
