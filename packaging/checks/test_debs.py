"""The Debian packages: lintian --pedantic finds nothing in any; each
installs /usr/bin/hello-greeting and its manual page and no other program,
and conflicts with nothing; each is the release's version for its
architecture, depends on libc6 and libstdc++6 with versions, and holds a
program for that architecture's machine, hardened as the builds are, which
loads the system's C and C++ libraries; that program, run on its
architecture (under qemu) with the libraries of its Debian release, runs
as the behaviour table says, full device included; and the package's own
test passes under autopkgtest, and fails for a program that exits 0 on a
full device."""
import hashlib
import io
import re
import subprocess

import fields
import pytest

from conftest import (TOP, assert_lintian_clean, assert_reports_full, assert_runs_as, confined, needs, program, run,
                      text, unpack, unpacked_deb)
from debian import deb822


@pytest.fixture
def unpacked(release, arch, tmp_path):
    needs("dpkg-deb")
    return unpacked_deb(release / release.debs[arch], tmp_path / "deb")


def field(release, arch, name):
    return text("dpkg-deb", "-f", release / release.debs[arch], name).strip()


def test_lintian_finds_nothing_in_the_packages(release):
    assert_lintian_clean(release, *(release / deb for deb in release.debs.values()))


def test_installs_its_program_and_page_and_nothing_else(release, arch):
    listing = text("dpkg-deb", "-c", release / release.debs[arch]).splitlines()
    files = [line.split()[-1] for line in listing if not line.startswith("d")]
    # A name of its own in Debian's archive, not the archives' /usr/bin/hello.
    programs = [name for name in files if re.match(r"\./usr/(s?bin|games)/", name)]
    assert programs == ["./usr/bin/hello-greeting"]
    assert "./usr/share/man/man1/hello-greeting.1.gz" in files


def test_conflicts_with_nothing(release, arch):
    for name in ("Conflicts", "Breaks", "Replaces"):
        assert not field(release, arch, name), f"{release.debs[arch]} has {name}"


def test_is_the_release_for_its_architecture(release, arch):
    assert (field(release, arch, "Version"), field(release, arch, "Architecture")) == (release.debian_version, arch)


def test_depends_on_the_libraries_with_versions(release, arch):
    depends = field(release, arch, "Depends")
    versions = {relation["name"]: relation["version"] for relation, *_ in deb822.PkgRelation.parse_relations(depends)}
    for library in ("libc6", "libstdc++6"):
        assert (versions.get(library) or ("",))[0] == ">=", f"Depends: {depends}"


def test_program_is_for_its_machine(release, arch, unpacked):
    header = text("readelf", "-hW", unpacked / "usr/bin/hello-greeting")
    machine = release.row(arch)["machine"]
    assert re.search(rf"Machine:\s+{re.escape(machine)}$", header, re.M), f"not for {machine}: {header}"


def test_program_loads_the_system_libraries(unpacked):
    dynamic = text("readelf", "-dW", unpacked / "usr/bin/hello-greeting")
    for library in ("libc.so.6", "libstdc++.so.6"):
        assert f"Shared library: [{library}]" in dynamic


def test_program_is_hardened(unpacked):
    # What the builds are held to: a dynamically linked PIE, RELRO,
    # immediate binding, a non-executable stack, fortified calls.
    result = run(TOP / "tests/hardening.sh", "--link", "dynamic", "--fortified", unpacked / "usr/bin/hello-greeting")
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()


@pytest.fixture
def program_root(release, arch, unpacked, libraries, tmp_path):
    """The package's program in a root of its own with the libraries of its
    architecture's Debian release, as its system would load them."""
    root = tmp_path / "root"
    multiarch = text("dpkg-architecture", "-qDEB_HOST_MULTIARCH", "-a", arch, stderr=subprocess.DEVNULL).strip()
    result = run(TOP / "packaging/image/root", root, unpacked / "usr/bin/hello-greeting", multiarch,
                 *libraries(release.row(arch)["suite"], arch))
    assert result.returncode == 0, result.stderr.decode()
    return root


def test_program_greets_on_its_architecture(release, arch, program_root):
    assert_runs_as(release, program(program_root, "/usr/bin/hello", "--help"), "arguments",
                   f"{release.debs[arch]}'s program")


def test_program_reports_a_full_device(release, arch, program_root):
    assert_reports_full(release, lambda **options: program(program_root, "/usr/bin/hello", **options),
                        f"{release.debs[arch]}'s program")


def buildinfo(release, arch):
    return fields.paragraph(release.descriptor, release.buildinfos[arch])


def test_buildinfo_is_the_packages(release, arch):
    record = buildinfo(release, arch)
    digest = hashlib.sha256((release / release.debs[arch]).read_bytes()).hexdigest()
    assert (record["Architecture"], record["Version"]) == (arch, release.debian_version)
    assert [release.debs[arch]] == [line.split()[2] for line in record["Checksums-Sha256"].strip().splitlines()
                                    if line.split()[0] == digest], \
        f"{release.buildinfos[arch]} gives another SHA-256 for {release.debs[arch]}"


def test_buildinfo_names_the_compiler_that_built_it(release, arch):
    """The native compiler for this machine's architecture, the cross
    compiler of the row's triplet for the others, each with its version."""
    installed = {relation[0]["name"] + (f":{relation[0]['archqual']}" if relation[0].get("archqual") else ""):
                 relation[0]["version"][1]
                 for relation in deb822.PkgRelation.parse_relations(buildinfo(release, arch)["Installed-Build-Depends"])}
    suffix = "" if arch == release.native else "-" + re.escape(release.row(arch)["triplet"])
    compilers = [f"{name} {version}" for name, version in installed.items()
                 if re.fullmatch(rf"g\+\+-[0-9]+{suffix}(:\S+)?", name)]
    assert compilers, f"{release.buildinfos[arch]} names no g++-VERSION{suffix}, the compiler that built it"


@pytest.fixture(scope="module")
def testbed(release, debian_system):
    """autopkgtest's testbed: a Debian system of this machine's release and
    architecture (packaging/checks/systems), copied into the container where
    autopkgtest runs, offline; and the release's sources as its source
    package has them."""
    needs("autopkgtest")
    return debian_system(release.release, release.native)


# A copy of the testbed, offline, with the container's devices bound in (it can make none).
AUTOPKGTEST = """cp -a /in/testbed /testbed && rm -f /testbed/etc/apt/sources.list /testbed/etc/apt/sources.list.d/*
for device in null zero full random urandom tty; do touch "/testbed/dev/$device" && mount --bind "/dev/$device" "/testbed/dev/$device"; done
mount -t devpts -o newinstance,ptmxmode=0666 devpts /testbed/dev/pts && ln -sf pts/ptmx /testbed/dev/ptmx
cp -a /in/source /tmp/source && cp -a /in/source/packaging/debian /tmp/source/debian
exec autopkgtest -B "/in/deb/$1" /tmp/source -- chroot /testbed"""


def autopkgtest(release, testbed, deb):
    return confined(["sh", "-c", AUTOPKGTEST, "sh", deb.name], tools=True, admin=True, env={"TMPDIR": "/tmp"},
                    ro=[f"{testbed}:/in/testbed:idmap", f"{release.tree}:/in/source", f"{deb.parent}:/in/deb"])


@pytest.mark.slow
@pytest.mark.xdist_group("testbed")
def test_autopkgtest_passes_for_the_package(release, testbed):
    result = autopkgtest(release, testbed, release / release.debs[release.native])
    log = (result.stdout + result.stderr).decode(errors="replace")
    summary = log[log.rfind("@@@ summary"):]
    assert result.returncode == 0 and re.search(r"^greeting +PASS", summary, re.M), fields.shown(log[-3000:], 3000)


@pytest.mark.slow
@pytest.mark.xdist_group("testbed")
def test_autopkgtest_fails_for_a_program_that_exits_0_on_a_full_device(release, testbed, tmp_path):
    # The same package, but its program is a script that drops the error.
    broken = unpacked_deb(release / release.debs[release.native], tmp_path / "broken")
    with subprocess.Popen(["dpkg-deb", "--ctrl-tarfile", release / release.debs[release.native]],
                          stdout=subprocess.PIPE) as control:
        unpack(io.BytesIO(control.stdout.read(1 << 20)), broken / "DEBIAN")
    program = broken / "usr/bin/hello-greeting"
    program.write_text('#!/bin/sh\necho "Hello, World!" || :\n')
    (tmp_path / "deb").mkdir()
    text("dpkg-deb", "--root-owner-group", "-b", broken, tmp_path / "deb/broken.deb")
    result = autopkgtest(release, testbed, tmp_path / "deb/broken.deb")
    log = (result.stdout + result.stderr).decode(errors="replace")
    assert result.returncode == 4 and "exited 0, not exited 1" in log, fields.shown(log[-3000:], 3000)
