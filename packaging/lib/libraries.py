#!/usr/bin/python3
"""Unpacks into DIR/SUITE/ARCH/PACKAGE what a program loads (libc6, libstdc++6, libgcc-s1) and base-files (os-release)
as each Debian release has them now, or as HELLO_LIBRARIES_PINNED's record pins them, through a chdist apt in DIR/apt.

    packaging/lib/libraries.py DIR SUITE/ARCH...
    packaging/lib/libraries.py --carried DIR SUITE/ARCH...    each archive carries ARCH
    packaging/lib/libraries.py --patched DIR SUITE/ARCH...    each security archive patches ARCH
    packaging/lib/libraries.py --candidates DIR SUITE PACKAGE[:ARCH]...   "PACKAGE[:ARCH] VERSION" of each
"""
import fcntl
import functools
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from debian import deb822

TOP = pathlib.Path(__file__).resolve().parents[2]
PACKAGES = ["libc6", "libstdc++6", "libgcc-s1", "base-files"]
# apt's words are read below: in the C locale, whatever the caller's.
C_LOCALE = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE="")


def fail(why):
    sys.exit(f"packaging/lib/libraries.py: {why}")


def output(*argv, **options):
    result = subprocess.run([str(arg) for arg in argv], text=True, capture_output=True, env=C_LOCALE, **options)
    if result.returncode:
        fail(f"{' '.join(map(str, argv))}: {result.stderr.strip()}")
    return result.stdout


class Apt:
    """An apt of one Debian release's own, from the machine's archive (tools/debian-mirror) and its security updates."""

    def __init__(self, top, suite, arches):
        self.top, self.suite = top / "apt", suite
        self.root = root = self.top / suite
        if not root.exists():
            output("chdist", "--data-dir", self.top, "create", suite)
        sources = output(TOP / "tools/debian-mirror", "--sources", suite)
        (root / "etc/apt/sources.list").write_text(
            sources.replace("deb ", "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "))
        known = root / "architectures"
        arches = sorted(set(arches) | set(known.read_text().split() if known.exists() else []))
        known.write_text(" ".join(arches))
        listed = " ".join(f'"{arch}";' for arch in arches)
        # (The lists kept compressed: a tenth of the room.)
        (root / "etc/apt/apt.conf").write_text(
            f'Dir "{root}";\nDir::Cache::srcpkgcache "";\nAcquire::Languages "none";\nAcquire::GzipIndexes "true";\n'
            f'Acquire::CompressionTypes::Order {{ "gz"; }};\nAPT::Architectures {{ {listed} }};\n')
        log = subprocess.run(self.command("apt-get", "-q", "--error-on=any", "update"), text=True, capture_output=True)
        if log.returncode:
            fail(f"could not read Debian {suite}'s package lists:\n{log.stdout}{log.stderr}")

    def command(self, tool, *args):
        return ["chdist", "--data-dir", str(self.top), tool, self.suite, *args]

    def candidate(self, package):
        policy = output(*self.command("apt-cache", "policy", package))
        version = next((line.split()[1] for line in policy.splitlines() if line.startswith("  Candidate:")), "(none)")
        if version == "(none)":
            fail(f"Debian {self.suite} has no {package}")
        return version


def libraries(value):
    """Hello-Libraries, the record's pins: (SUITE, PACKAGE, ARCH, VERSION) of each SUITE/PACKAGE:ARCH (= VERSION)."""
    found = []
    for entry in filter(str.strip, (value or "").split(",")):
        match = re.fullmatch(r"\s*([^/\s]+)/([^:\s]+):(\S+) \(= (\S+)\)\s*", entry)
        if not match:
            raise ValueError(f"Hello-Libraries: {entry.strip()[:80]!r} is not SUITE/PACKAGE:ARCH (= VERSION)")
        found.append(match.groups())
    return found


def fetch(top, suite, arches):
    """The packages for each arch; apt, on the network, is asked only for what no pinned version (a rebuild's) gives."""
    pinned = {}
    if os.environ.get("HELLO_LIBRARIES_PINNED"):
        record = pathlib.Path(os.environ["HELLO_LIBRARIES_PINNED"])
        try:
            entries = libraries(deb822.Deb822(record.read_text()).get("Hello-Libraries"))
        except ValueError as refused:
            fail(f"{record}: {refused}")
        pinned = {f"{suite}/{package}:{arch}": version for suite, package, arch, version in entries}
    apt = functools.cache(lambda: Apt(top, suite, arches))

    def unpack(folder, package, arch):
        """The package at its version, as DEB and its unpacked tree, once."""
        version = pinned.get(f"{suite}/{package}:{arch}") or apt().candidate(f"{package}:{arch}")
        deb = folder / f"{package}.deb"
        if deb.exists() and output("dpkg-deb", "-f", deb, "Version").strip() == version:
            return
        download = apt().command("apt-get", "download", "-q", f"{package}:{arch}={version}")
        shutil.rmtree(folder / package, ignore_errors=True)
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=folder) as into:
            output(*download, cwd=into)
            shutil.move(next(pathlib.Path(into).glob("*.deb")), deb)
        output("dpkg-deb", "-R", deb, folder / package)
    for arch in arches:
        folder = top / suite / arch
        for package in PACKAGES:
            unpack(folder, package, arch)
        # A documentation folder that links to another package's of its source (libstdc++6's to gcc-12-base's) is
        # that one's, for its copyright.
        for doc in list(folder.glob("*/usr/share/doc/*")):
            if doc.is_symlink():
                shared = os.path.basename(os.readlink(doc))
                unpack(folder, shared, arch)
                doc.unlink()
                shutil.copytree(folder / shared / "usr/share/doc" / shared, doc)


def main(args):
    mode = args.pop(0) if args and args[0].startswith("--") else None
    if len(args) < 2 or mode not in (None, "--carried", "--patched", "--candidates"):
        sys.exit(__doc__)
    top = pathlib.Path(args.pop(0)).resolve()
    top.mkdir(parents=True, exist_ok=True)
    with open(top / ".lock", "w") as lock:  # the build and the checks share it
        fcntl.flock(lock, fcntl.LOCK_EX)
        if mode == "--candidates":
            apt = Apt(top, args[0], sorted({name.partition(":")[2] for name in args[1:]} - {"all", ""}))
            for name in args[1:]:
                print(name, apt.candidate(name))
            return
        for suite in dict.fromkeys(pair.partition("/")[0] for pair in args):
            arches = [pair.partition("/")[2] for pair in args if pair.partition("/")[0] == suite]
            if mode is None:
                fetch(top, suite, arches)
                continue
            # The architectures that the archive's InRelease (SUITE or SUITE-security) lists.
            archive = suite + ("-security" if mode == "--patched" else "")
            found = list((Apt(top, suite, arches).root / "var/lib/apt/lists").glob(f"*_dists_{archive}_InRelease"))
            if not found:
                fail(f"apt has no InRelease of Debian {archive}")
            listed = deb822.Release(found[0].read_text())["Architectures"].split()
            for arch in (arch for arch in arches if arch not in listed):
                if mode == "--carried":
                    fail(f"Debian {suite}'s archive carries no {arch}, which linux/targets.txt has a row for (it "
                         f"carries {' '.join(listed)}). A port needs an archive that carries it in apt's sources, a "
                         "suite of it in the row's suite column, and a cross compiler that Debian builds for it "
                         "(doc/porting.md)")
                fail(f"Debian {suite}'s security archive does not patch {arch} (it patches {' '.join(listed)}), so the "
                     f"{arch} image and archive may not carry its libraries: give its row another image release, or -")


if __name__ == "__main__":
    main(sys.argv[1:])
