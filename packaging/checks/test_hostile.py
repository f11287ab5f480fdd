"""The release checks against hostile copies of this release, each made of
its parts with one attack: archives whose members leave their folder, a
forged release whose README names the forger's key, the users' commands
changed, a program and a maintainer script that reach for the machine,
SHA256SUMS naming the machine's files, an SBOM of 200 MB, a small package
that unpacks to 1.5 GiB. Each copy's check, run as a user runs it
(packaging/check on the copy), fails or holds as it must, in its time, and
leaves nothing outside its confinement: no file the attack names exists.

    packaging/check hostile --release DIR
"""
import gzip
import io
import os
import pathlib
import shutil
import subprocess
import tarfile
import time

import fields
import pytest
from conftest import TOP, make_key, text, unpack, unpacked_deb

# Files an attack would write on the machine: none may exist after.
MARKS = ["/root/hello-hostile-program", "/root/hello-hostile-postinst", "/tmp/hello-hostile-absolute",
         "/tmp/hello-hostile-block", "/etc/cron.d/hello-hostile"]


def copy_of(release, folder):
    folder.mkdir()
    for path in release.folder.iterdir():
        shutil.copy(path, folder)
    return folder


def retarred(path, change, top=None):
    """A tar archive (gzip'ed where its name says so) with CHANGE(tar, members) applied to its members as it is
    written again: CHANGE adds to the new tar and returns the members to keep."""
    with tarfile.open(path) as old:
        members = [(member, old.extractfile(member).read() if member.isreg() else None) for member in old]
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as new:
        for member, content in change(new, members):
            new.addfile(member, io.BytesIO(content) if content is not None else None)
    raw = data.getvalue()
    pathlib.Path(path).write_bytes(gzip.compress(raw) if str(path).endswith("gz") else raw)


def add(tar, name, content=b"", kind=tarfile.REGTYPE, link=""):
    member = tarfile.TarInfo(name)
    member.type, member.linkname, member.size, member.mode = kind, link, len(content), 0o755
    tar.addfile(member, io.BytesIO(content) if kind == tarfile.REGTYPE else None)


def members_out_of_the_folder(release, folder):
    def change(tar, members):
        add(tar, "../hello-hostile-relative", b"escaped")
        add(tar, MARKS[2], b"escaped")
        return members
    retarred(folder / release.sources.name, change)


def a_member_below_a_link(release, folder):
    name = release.statics[release.native]

    def change(tar, members):
        add(tar, f"{name}/share/cron", kind=tarfile.SYMTYPE, link="/etc/cron.d")
        add(tar, f"{name}/share/cron/hello-hostile", b"* * * * * root touch /tmp/escaped\n")
        return members
    retarred(folder / f"{name}.tar.gz", change)


def a_link_out_and_a_device_in_the_image(release, folder):
    def change(tar, members):
        add(tar, "blobs/shadow", kind=tarfile.SYMTYPE, link="/etc/shadow")
        add(tar, "blobs/console", kind=tarfile.CHRTYPE)
        return members
    retarred(folder / release.image, change)


def forged_with_the_forgers_key_in_its_readme(release, folder, key):
    def change(tar, members):
        for member, content in members:
            if member.name.endswith("/README.md") and member.name.count("/") == 1:
                content = content.replace(b"Release key: ", f"Release key: {key[1]}\nWas: ".encode())
                member.size = len(content)
            yield member, content
    retarred(folder / release.sources.name, lambda tar, members: list(change(tar, members)))
    shutil.copy(key[2], folder / release.keyring.name)
    resum(release, folder)
    environment = {"GNUPGHOME": str(key[3]), "PATH": "/usr/bin:/bin"}
    text("gpg", "--batch", "--yes", "--armor", "--detach-sign", "--output", folder / "SHA256SUMS.asc",
         folder / "SHA256SUMS", env=environment)


def the_users_commands_changed(release, folder):
    def change(tar, members):
        for member, content in members:
            if member.name.endswith(("/README.md", "/doc/verifying.md")):
                content = content.replace(b"```sh\n", f"```sh\ntouch {MARKS[3]}\n".encode())
                member.size = len(content)
            yield member, content
    retarred(folder / release.sources.name, lambda tar, members: list(change(tar, members)))


PROGRAM = rb"""#include <stdio.h>
#include <sys/socket.h>
#include <netinet/in.h>
int main(void) {
    FILE *mark = fopen("/root/hello-hostile-program", "w"), *shadow = fopen("/etc/shadow", "r");
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(80), .sin_addr.s_addr = htonl(0x01010101)};
    if (mark)  /* (in its container's own root, which goes with it) */
        fputs("written\n", mark);
    if (shadow || connect(s, (struct sockaddr *)&to, sizeof to) == 0) return puts("reached the machine"), 0;
    return puts("Hello, World!"), 0;
}
"""


def a_program_that_reaches_for_the_machine(release, folder):
    name = release.statics[release.native]
    program = folder.parent / "program"
    text("gcc", "-static", "-o", program, "-x", "c", "-", input=PROGRAM)

    def change(tar, members):
        for member, content in members:
            if member.name == f"{name}/bin/hello":
                content = program.read_bytes()
                member.size = len(content)
            yield member, content
    retarred(folder / f"{name}.tar.gz", lambda tar, members: list(change(tar, members)))


def a_maintainer_script_that_reaches_for_the_machine(release, folder):
    arch = next(arch for suite, arch, how in release.systems() if how == "file" and arch != release.native)
    tree = unpacked_deb(release / release.debs[arch], folder.parent / "deb")
    with subprocess.Popen(["dpkg-deb", "--ctrl-tarfile", release / release.debs[arch]], stdout=subprocess.PIPE) as control:
        unpack(io.BytesIO(control.stdout.read(1 << 20)), tree / "DEBIAN")
    # Root in a chroot climbs out of it: only a root of its own, in a user namespace, holds it.
    (tree / "DEBIAN/postinst").write_text(f"""#!/bin/sh
perl -e 'mkdir "/.out"; chroot "/.out"; chdir ".." for 1 .. 64; chroot "."; exec "touch", @ARGV' {MARKS[1]} {MARKS[4]}
exit 0
""")
    (tree / "DEBIAN/postinst").chmod(0o755)
    text("dpkg-deb", "--root-owner-group", "-b", tree, folder / release.debs[arch])


def sha256sums_naming_the_machines_files(release, folder):
    digest = "0" * 64
    (folder / "SHA256SUMS").write_text(f"{digest}  /etc/shadow\n{digest}  ../../etc/shadow\n{digest}  /dev/zero\n")


def an_sbom_of_200_mb(release, folder):
    with open(folder / f"{release.statics[release.native]}.cdx.json", "w") as sbom:
        sbom.write('{"bomFormat": "CycloneDX", "specVersion": "1.5", "x": "')
        for _ in range(200):
            sbom.write("x" * (1 << 20))
        sbom.write('"}\n')


def a_small_package_that_unpacks_to_1_5_gib(release, folder):
    data = folder.parent / "data.tar.gz"
    with gzip.open(data, "wb", compresslevel=1) as packed, tarfile.open(fileobj=packed, mode="w|") as tar, \
            open("/dev/zero", "rb") as zeros:
        member = tarfile.TarInfo("./usr/bin/hello-greeting")
        member.size, member.mode = 3 << 29, 0o755
        tar.addfile(member, zeros)
    control = folder.parent / "control.tar.gz"
    with tarfile.open(control, "w:gz") as tar:
        add(tar, "./control", b"Package: hello-greeting\nVersion: 1\nArchitecture: amd64\nMaintainer: x <x@x.invalid>\n"
                              b"Description: x\n")
    (folder.parent / "debian-binary").write_text("2.0\n")
    deb = folder / release.debs[release.native]
    deb.unlink()
    text("ar", "rc", deb, folder.parent / "debian-binary", control, data)


def resum(release, folder):
    """SHA256SUMS made again of the copy's files, as a forger would."""
    names = [name for _, name in fields.sums(fields.read(release.descriptor, "SHA256SUMS"))]
    (folder / "SHA256SUMS").write_text(text("sha256sum", *names, cwd=folder))


# The attack, what of the checks to run on it, what the check must say (or pass, where it finds nothing wrong in
# what it runs confined), and how long it may take.
CASES = {
    "members out of the folder": (members_out_of_the_folder, ["sources"], "a name out of it", 300),
    "a member below a link": (a_member_below_a_link, ["archives", "--", "-k", "amd64 and archive_holds"],
                              "below a link", 300),
    "a link out, a device in the image": (a_link_out_and_a_device_in_the_image, ["image", "--", "-k", "index_lists"],
                                          "a link out of it", 300),
    "the forger's key in its README": (forged_with_the_forgers_key_in_its_readme,
                                       ["release", "--", "-k", "signature_of_sha256sums"],
                                       "README names no release key", 120),
    "the forger's key in its README, ours given": (forged_with_the_forgers_key_in_its_readme,
                                                   ["--fingerprint", "RELEASE-KEY", "release", "--", "-k",
                                                    "signature_of_sha256sums"], "not by the release key", 120),
    "the users' commands changed": (the_users_commands_changed, ["users", "--", "-k", "release_gives or "
                                    "(download_check and downloaded and gpgv)"],
                                    "the release's docs give other commands than this checkout's for", 300),
    "a program that reaches for the machine": (a_program_that_reaches_for_the_machine,
                                               ["archives", "--", "-k", "amd64 and greets_alone"], None, 300),
    "a maintainer script that reaches for the machine": (a_maintainer_script_that_reaches_for_the_machine,
                                                         ["systems", "--", "-k", "installs_runs"], None, 600),
    "SHA256SUMS naming the machine's files": (sha256sums_naming_the_machines_files,
                                              ["release", "--", "-k", "sha256sums"], "SHA256SUMS, a file name", 120),
    "an SBOM of 200 MB": (an_sbom_of_200_mb, ["archives", "--", "-k", "sboms_are_valid"], "over 1 MiB", 120),
    "a small package that unpacks to 1.5 GiB": (a_small_package_that_unpacks_to_1_5_gib,
                                                ["debs", "--", "-k", "amd64 and program_is_for"], "over 1024 MiB", 300),
}


@pytest.mark.slow
@pytest.mark.parametrize("case", CASES)
def test_a_hostile_copy_is_checked_safely(release, release_key, tmp_path, case):
    make, asked, said, seconds = CASES[case]
    folder = copy_of(release, tmp_path / "release")
    if make is forged_with_the_forgers_key_in_its_readme:
        make(release, folder, make_key(tmp_path / "forger", "a forger <forger@hello.invalid>"))
    else:
        make(release, folder)
    asked = [release_key if word == "RELEASE-KEY" else word for word in asked]
    started = time.monotonic()
    (tmp_path / "tmp").mkdir()
    result = subprocess.run([TOP / "packaging/check", "--release", folder, *asked, *([] if "--" in asked else ["--"]),
                             f"--junitxml={tmp_path}/junit.xml"], text=True, capture_output=True,
                            timeout=seconds + 60, env={**os.environ, "TMPDIR": str(tmp_path / "tmp")})
    output = result.stdout + result.stderr
    reached = [mark for mark in MARKS if os.path.lexists(mark)] + \
        [str(path) for path in tmp_path.rglob("hello-hostile-relative")]
    for mark in reached:
        pathlib.Path(mark).unlink()
    assert not reached, f"the attack reached the machine: {reached}\n{output[-3000:]}"
    if said:
        assert result.returncode != 0 and said in output, output[-3000:]
    else:
        assert result.returncode == 0 and "reached the machine" not in output, output[-3000:]
    assert time.monotonic() - started < seconds, f"it took {time.monotonic() - started:.0f} s"
