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
import re
import shutil
import subprocess

import pytest

from conftest import (INSIDE, TOP, as_root, assert_lintian_clean, assert_reports_full, assert_runs_as, in_root,
                      mmdebstrap, needs, run, text)
from debian import deb822


@pytest.fixture
def unpacked(release, arch, tmp_path):
    needs("dpkg-deb")
    text("dpkg-deb", "-x", release / release.debs[arch], tmp_path / "deb")
    return tmp_path / "deb"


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
    as_root("the programs run in a root of their own")
    root = tmp_path / "root"
    multiarch = text("dpkg-architecture", "-qDEB_HOST_MULTIARCH", "-a", arch, stderr=subprocess.DEVNULL).strip()
    result = run(TOP / "packaging/image/root", root, unpacked / "usr/bin/hello-greeting", multiarch,
                 *libraries(release.row(arch)["suite"], arch))
    assert result.returncode == 0, result.stderr.decode()
    return root


def test_program_greets_on_its_architecture(release, arch, program_root):
    assert_runs_as(release, in_root(program_root, "/usr/bin/hello", "--help"), "arguments", f"{release.debs[arch]}'s program")


def test_program_reports_a_full_device(release, arch, program_root):
    assert_reports_full(release, ["chroot", program_root, "/usr/bin/hello"], f"{release.debs[arch]}'s program")


def buildinfo(release, arch):
    with open(release / release.buildinfos[arch]) as file:
        return deb822.Deb822(file)


def test_buildinfo_is_the_packages(release, arch):
    fields = buildinfo(release, arch)
    digest = hashlib.sha256((release / release.debs[arch]).read_bytes()).hexdigest()
    assert (fields["Architecture"], fields["Version"]) == (arch, release.debian_version)
    assert [release.debs[arch]] == [line.split()[2] for line in fields["Checksums-Sha256"].strip().splitlines()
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
def testbed(release, tmp_path_factory):
    """autopkgtest's testbed: a minimal Debian system of this machine's
    release and architecture, with apt's lists kept for autopkgtest's
    update; and the release's sources as its source package has them."""
    as_root("autopkgtest's testbed is a Debian system")
    needs("autopkgtest")
    work = tmp_path_factory.mktemp("autopkgtest")
    result = mmdebstrap(release.release, work / "testbed", "--variant=apt", "--skip=cleanup/apt/lists")
    assert result.returncode == 0, result.stderr.decode()[-3000:]
    shutil.copytree(release.tree, work / "source")
    shutil.copytree(release.debian, work / "source/debian")
    return work


def autopkgtest(testbed, deb, name):
    # The testbed is a chroot, which autopkgtest does not reset: each run
    # has a copy.
    text("cp", "-a", testbed / "testbed", testbed / name)
    return run("autopkgtest", "-U", deb, testbed / "source", "--", "chroot", testbed / name, env=INSIDE)


@pytest.mark.slow
@pytest.mark.xdist_group("testbed")
def test_autopkgtest_passes_for_the_package(release, testbed):
    result = autopkgtest(testbed, release / release.debs[release.native], "package")
    log = result.stdout.decode() + result.stderr.decode()
    summary = log[log.rfind("@@@ summary"):]
    assert result.returncode == 0 and re.search(r"^greeting +PASS", summary, re.M), log[-3000:]


@pytest.mark.slow
@pytest.mark.xdist_group("testbed")
def test_autopkgtest_fails_for_a_program_that_exits_0_on_a_full_device(release, testbed, tmp_path):
    # The same package, but its program is a script that drops the error.
    broken = tmp_path / "broken"
    text("dpkg-deb", "-R", release / release.debs[release.native], broken)
    program = broken / "usr/bin/hello-greeting"
    program.write_text('#!/bin/sh\necho "Hello, World!" || :\n')
    text("dpkg-deb", "-b", broken, tmp_path / "broken.deb")
    result = autopkgtest(testbed, tmp_path / "broken.deb", "broken")
    log = result.stdout.decode() + result.stderr.decode()
    assert result.returncode == 4 and "exited 0, not exited 1" in log, log[-3000:]
