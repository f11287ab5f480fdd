"""The Debian packages where they go: the minimal Debian systems that our
table names for each architecture (packaging/checks/systems), each check in
a container of its own over one, offline. On
this machine's architecture piuparts installs, upgrades and purges the
package, from the release's signed apt repository with its public key
alone (or from the release before, given, to this one), and apt, as a user
runs it, finds the manual page, refuses the package with a byte changed
and the repository signed by another key, and upgrades through the
repository from the release before to this one. On the others (under qemu)
apt installs the package, its program prints its line, and purging it
leaves nothing; where a release's C library is too old, apt refuses it."""
import shutil

import pytest

from conftest import TOP, confined, corrupted_copy, make_key, needs, run, signed_only, system

KEYRING = "/etc/apt/keyrings/hello-archive-keyring.pgp"


def repository(release, folder, arch, key=None):
    """The release's apt repository for one architecture in a folder: its
    index and that architecture's package, signed as the release is."""
    folder.mkdir(parents=True)
    names = ["Packages", "Release", release.debs[arch]]
    if release.signed:
        names += ["InRelease", "Release.gpg", release.keyring.name]
    for name in names:
        shutil.copy(release / name, folder)
    return folder


def od(data):
    """What od -An -c shows of some bytes, as the systems' scripts print it."""
    return run("od", "-An", "-c", input=data).stdout.decode().rstrip("\n")


@pytest.fixture(scope="module")
def own_key(tmp_path_factory):
    """A key of the check's own, which signs the repositories it makes to see
    apt refuse them: no key of the releaser's is needed."""
    return make_key(tmp_path_factory.mktemp("own-key"), "the release check <check@hello.invalid>")[:3]


def sign(folder, key):
    """packaging/apt/repository, signing with a key of the check's own."""
    secret, fingerprint, _ = key
    result = run(TOP / "packaging/apt/repository", folder, env={"HELLO_SIGNING_KEY": str(secret),
                                                                "HELLO_SIGNING_FINGERPRINT": fingerprint, "PATH": "/usr/bin:/bin"})
    assert result.returncode == 0, result.stderr.decode()


@pytest.fixture(scope="module")
def repositories(release, previous, own_key, tmp_path_factory):
    """The repositories that this machine's systems are shown: the release's
    (and the one before's, given); the same with a byte of its package
    changed; and signed by another key."""
    top = tmp_path_factory.mktemp("repositories")
    deb = release.debs[release.native]
    repository(release, top / "repo", release.native)
    if previous:
        repository(previous, top / "previous", release.native)
    for name in ("changed", "other"):
        (top / name).mkdir()
        shutil.copy(release / deb, top / name)
        sign(top / name, own_key)
    corrupted_copy(release / deb, top / "changed" / deb)
    shutil.copy(own_key[2], top / "own-key.pgp")
    return top


@pytest.fixture(scope="module")
def apt_system(release, native_system, debian_system, repositories):
    """A system of this machine's architecture, which each of the tests below
    sees anew, and the repositories that they find in its /tmp."""
    suite, arch, _ = native_system
    return debian_system(suite, arch), repositories


def apt(system_and_repositories, script):
    """A shell script in a system, as root there, with `adds DIR [KEY]`: the
    repository in DIR as its users add it, with KEY (the release's unless
    named), then apt-get update. Its status, output and errors."""
    root, repositories = system_and_repositories
    functions = f"""
cp -R /in/repositories /tmp/repositories && cd /tmp/repositories
adds() {{
  mkdir -p /etc/apt/keyrings && cp "${{2:-$1/hello-archive-keyring.pgp}}" {KEYRING}
  echo "deb [signed-by={KEYRING}] file:/tmp/repositories/$1 ./" >/etc/apt/sources.list.d/hello.list
  apt-get update -q 2>&1
}}
"""
    with system(root) as box:
        result = confined(["sh", "-ec", functions + script], box, admin=True, ro=[f"{repositories}:/in/repositories"])
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def test_apt_installs_from_the_signed_repository_with_its_key_alone(release, apt_system):
    """And finds the manual page. (An unsigned release is no repository that
    apt takes: the package file, then.)"""
    if release.signed:
        install = """log=$(adds repo) && ! echo "$log" | grep '^[WE]:' || { echo "$log" && exit 1; }
apt-get install -y -q hello-greeting >/dev/null"""
    else:
        install = f"apt-get install -y -q ./repo/{release.debs[release.native]} >/dev/null"
    status, out, errors = apt(apt_system, install + """
hello-greeting | od -An -c
man -w hello-greeting
apt-get purge -y -q hello-greeting >/dev/null
""")
    assert status == 0, out + errors
    assert out.splitlines()[-2:] == [od(release.behaviour("pipe")[0]), "/usr/share/man/man1/hello-greeting.1.gz"], out + errors


def test_apt_refuses_the_package_with_a_byte_changed(apt_system):
    status, out, errors = apt(apt_system, "adds changed own-key.pgp >/dev/null && apt-get clean && apt-get install -y -q hello-greeting")
    assert status != 0 and "Hash Sum mismatch" in errors, out + errors


def test_apt_refuses_the_repository_signed_by_another_key(release, apt_system):
    # (Debian 12's apt checks with gpgv, which says NO_PUBKEY, Debian 13's with sqv: Missing key.)
    signed_only(release)
    _, out, _ = apt(apt_system, "adds other repo/hello-archive-keyring.pgp")
    assert "is not signed" in out and ("NO_PUBKEY" in out or "Missing key" in out), out


@pytest.mark.upgrade
def test_apt_upgrades_through_the_repository_from_the_release_before(release, previous, apt_system):
    """A user of the release before, with its key, finds this release at
    the same address and upgrades to it."""
    status, out, errors = apt(apt_system, f"""
adds previous >/dev/null
apt-get install -y -q hello-greeting >/dev/null
dpkg-query -W -f '${{Version}}\\n' hello-greeting
cp -R repo/. previous/ && rm previous/{previous.debs[release.native]}
log=$(apt-get update -q 2>&1) && ! echo "$log" | grep '^[WE]:' || {{ echo "$log" && exit 1; }}
apt-get upgrade -y -q >/dev/null
dpkg-query -W -f '${{Version}}\\n' hello-greeting
apt-get purge -y -q hello-greeting >/dev/null
""")
    assert status == 0 and out.split()[-2:] == [previous.debian_version, release.debian_version], out + errors


def test_installs_runs_and_purges_without_a_trace(release, foreign_system, debian_system, tmp_path):
    """apt installs the package (from the signed repository, or as a file
    where the table says so) with its dependencies, its program prints
    its line, there is no /usr/bin/hello, and purging it leaves nothing."""
    suite, arch, how = foreign_system
    repository(release, tmp_path / "repo", arch)
    if how == "repository" and release.signed:
        install = "adds repo >/dev/null && apt-get install -y -q hello-greeting"
    else:
        install = f"apt-get install -y -q ./repo/{release.debs[arch]}"
    status, out, errors = apt((debian_system(suite, arch), tmp_path), f"""
{install} >/dev/null
files=$(dpkg -L hello-greeting | while read -r path; do [ -d "$path" ] || echo "$path"; done)
hello-greeting | od -An -c
[ ! -e /usr/bin/hello ] || echo "/usr/bin/hello, which the package must leave alone"
apt-get purge -y -q hello-greeting >/dev/null
for path in $files /usr/share/doc/hello-greeting; do [ ! -e "$path" ] || echo "left: $path"; done
""")
    assert status == 0 and out.splitlines() == [od(release.behaviour("pipe")[0])], out + errors


def test_apt_refuses_it_where_the_c_library_is_too_old(release, refused_system, debian_system, tmp_path):
    suite, arch, _ = refused_system
    repository(release, tmp_path / "repo", arch)
    status, out, errors = apt((debian_system(suite, arch), tmp_path), f"apt-get install -y -q ./repo/{release.debs[arch]}")
    assert status != 0 and "Depends: libc6" in out + errors, out + errors


# piuparts, confined, on a copy of the system whose sources are the repository alone, so offline. A container makes
# no device, nor can piuparts there: its /dev holds files in their place (piuparts leaves /dev out of what it checks).
# (Debconf's folder for apt-utils' preconfiguration, which autopkgtest needs in the system, is there from the start.)
PIUPARTS = """cp -a /in/system /tmp/system && rm -f /tmp/system/etc/apt/sources.list.d/*
mkdir -p /tmp/system/var/cache/debconf/tmp.ci
echo "${1:-}" >/tmp/system/etc/apt/sources.list && ln -s pts/ptmx /tmp/system/dev/ptmx
touch /tmp/system/dev/null /tmp/system/dev/zero /tmp/system/dev/full /tmp/system/dev/urandom /tmp/system/dev/tty
chmod 666 /tmp/system/dev/null /tmp/system/dev/zero /tmp/system/dev/full /tmp/system/dev/urandom /tmp/system/dev/tty
status=0
piuparts -e /tmp/system -d "$SUITE" --keep-sources-list -l /tmp/piuparts.log ${1:+--bindmount /in/repo} \\
  "/in/deb/$DEB" >/dev/null 2>&1 || status=$?
cat /tmp/piuparts.log
exit "$status"
"""


@pytest.mark.slow
def test_piuparts_installs_upgrades_and_purges(release, previous, native_system, debian_system, tmp_path):
    """From the release's repository (or, given, the release before's) to
    this release's package; the package file alone where the table says
    so, or the release is not signed."""
    needs("piuparts")
    suite, arch, how = native_system
    (tmp_path / "deb").mkdir()
    shutil.copy(release / release.debs[arch], tmp_path / "deb")
    upgrade = how == "repository" and release.signed
    start = previous or release
    repository(start, tmp_path / "repo", arch)
    line = f"deb [signed-by=/in/repo/{start.keyring.name}] file:/in/repo ./" if upgrade else ""
    result = confined(["sh", "-c", PIUPARTS, "sh", line], tools=True, admin=True,
                      env={"TMPDIR": "/tmp", "SUITE": suite, "DEB": release.debs[arch]},
                      ro=[f"{debian_system(suite, arch)}:/in/system:idmap", f"{tmp_path / 'deb'}:/in/deb",
                          f"{tmp_path / 'repo'}:/in/repo"])
    log = (result.stdout + result.stderr).decode(errors="replace")
    assert result.returncode == 0, log[-4000:]
    assert "PASS: Installation and purging test." in log
    if upgrade:
        assert "PASS: Installation, upgrade and purging tests." in log, "no upgrade from the repository: " + log[-2000:]
