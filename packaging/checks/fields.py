"""What a release folder's files say, read as an attacker's: each file opened as no link and a regular file only, the
small ones read up to a bound, and each field checked against its format before anything uses it. What is refused
raises Refused, naming the file and the field, its value shown safely."""
import functools
import hashlib
import logging
import os
import pathlib
import re
import stat
import subprocess
import sys

from debian import deb822

TOP = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "packaging/lib"))
from libraries import libraries as libraries_of  # noqa: E402

LARGEST = 1 << 20  # a record, Release or SHA256SUMS
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]{0,254}")  # a file of the folder
PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]{1,99}")  # Debian Policy 5.6.1
VERSION = re.compile(r"(?:[0-9]{1,9}:)?[0-9][A-Za-z0-9.+~-]{0,99}")  # 5.6.12, the hyphen before a revision
SHA256 = re.compile(r"[0-9a-f]{64}")
logging.getLogger("debian.deb822").setLevel(logging.CRITICAL)  # (it would print what it cannot parse, raw)
KINDS = {stat.S_IFLNK: "a symbolic link", stat.S_IFIFO: "a FIFO", stat.S_IFDIR: "a folder", stat.S_IFCHR: "a device",
         stat.S_IFBLK: "a device", stat.S_IFSOCK: "a socket"}


class Refused(Exception):
    pass


def shown(value, longest=80):
    """A value as a refusal quotes it: its control characters as \\xNN, cut short."""
    text = re.sub(r"[\x00-\x1f\x7f-\x9f]", lambda match: f"\\x{ord(match.group()):02x}", str(value))
    return repr(text[:longest] + ("..." if len(text) > longest else ""))


class Known(frozenset):
    """The words a field may take."""

    def fullmatch(self, value):
        return value in self


def checked(value, pattern, what):
    """VALUE, where it matches PATTERN (or is a word of a Known) whole."""
    if not isinstance(value, str) or not pattern.fullmatch(value):
        wanted = "one of " + " ".join(sorted(pattern)) if isinstance(pattern, Known) else "in its format"
        raise Refused(f"{what}: {shown(value)} is not {wanted}")
    return value


@functools.cache
def table(column):
    """The words of a column of our own table of targets (the suites, the architectures)."""
    rows = subprocess.run([TOP / "tools/table", TOP / "linux/targets.txt", column], check=True, text=True,
                          capture_output=True).stdout.split()
    return Known(word.split(":")[0] for word in rows if word != "-")


def suites():
    return Known(table("suite") | table("image") | table("systems"))


def kind(folder, name):
    """What NAME is in the folder (a descriptor), seen as no link: None for a regular file."""
    try:
        mode = stat.S_IFMT(os.stat(name, dir_fd=folder, follow_symlinks=False).st_mode)
    except FileNotFoundError:
        return "missing"
    return None if mode == stat.S_IFREG else KINDS.get(mode, "no regular file")


def opened(folder, name):
    """A descriptor of the regular file NAME of the folder (a descriptor), opened as no link."""
    checked(name, NAME, "a file name")
    what = kind(folder, name)
    if what:
        raise Refused(f"{name}: {what}, not a regular file")
    descriptor = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=folder)
    if not stat.S_ISREG(os.fstat(descriptor).st_mode):  # (changed meanwhile)
        os.close(descriptor)
        raise Refused(f"{name}: no longer a regular file")
    return descriptor


def read(folder, name, largest=LARGEST):
    """The text of a small file of the folder, refused over LARGEST."""
    with os.fdopen(opened(folder, name), "rb") as file:
        data = file.read(largest + 1)
    if len(data) > largest:
        raise Refused(f"{name}: over {largest >> 20} MiB, which no such file of a release is")
    try:
        return data.decode()
    except UnicodeDecodeError:
        raise Refused(f"{name}: not UTF-8 text") from None


def sha256(folder, name):
    """An artefact's SHA-256, read as a stream."""
    digest = hashlib.sha256()
    with os.fdopen(opened(folder, name), "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def paragraph(folder, name):
    """A record (a .buildinfo) or Release, as Debian's parser reads it."""
    return deb822.Deb822(read(folder, name))


def indexed(folder, name="Release"):
    """{NAME: SHA256} of what an apt index's Release lists."""
    found = {}
    for entry in deb822.Release(read(folder, name)).get("SHA256", []):
        digest, listed = entry.get("sha256", ""), entry.get("name", "")
        found[checked(listed, NAME, f"{name}'s SHA256, a file name")] = checked(digest, SHA256, f"{name}'s SHA256")
    return found


def relations(value, what):
    """Installed-Build-Depends: (NAME, ARCH or None, VERSION) of each, each exactly one package at one version."""
    found = []
    for relation in deb822.PkgRelation.parse_relations(value or ""):
        one = relation[0]
        if len(relation) != 1 or (one.get("version") or ("",))[0] != "=" or one.get("arch") or one.get("restrictions"):
            raise Refused(f"{what}: {shown(deb822.PkgRelation.str([relation]))} is not one package at one version")
        arch = one.get("archqual")
        found.append((checked(one["name"], PACKAGE, f"{what}, a package"),
                      arch and checked(arch, table("arch"), f"{what}, {one['name']}'s architecture"),
                      checked(one["version"][1], VERSION, f"{what}, {one['name']}'s version")))
    if not found:
        raise Refused(f"{what}: names no package")
    return found


def libraries(value, what):
    """Hello-Libraries (packaging/lib/libraries.py reads it): (SUITE, PACKAGE, ARCH, VERSION) of each entry."""
    try:
        found = libraries_of(value)
    except ValueError as refused:
        raise Refused(shown(str(refused), 200)[1:-1]) from None
    for suite, package, arch, version in found:
        checked(suite, suites(), f"{what}, a suite")
        checked(package, PACKAGE, f"{what}, a package")
        checked(arch, table("arch"), f"{what}, an architecture")
        checked(version, VERSION, f"{what}, {package}'s version")
    return found


def sums(text, what="SHA256SUMS"):
    """(SHA256, NAME) of each line, NAME a file of the folder."""
    found = []
    for line in text.splitlines():
        digest, _, name = line.partition("  ")
        found.append((checked(digest, SHA256, f"{what}, a SHA-256"), checked(name, NAME, f"{what}, a file name")))
    return found
