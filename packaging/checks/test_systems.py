"""The Debian packages where they go: the minimal Debian systems that the
release's table names for each architecture (packaging/lib/systems). On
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

from conftest import TOP, as_root, corrupted_copy, in_system, make_key, needs, run, signed_only, sources_of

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
def repositories(release, own_key, tmp_path_factory):
    """The repositories that this machine's systems are shown: the release's;
    the same with a byte of its package changed; and signed by another key."""
    top = tmp_path_factory.mktemp("repositories")
    deb = release.debs[release.native]
    repository(release, top / "repo", release.native)
    for name in ("changed", "other"):
        (top / name).mkdir()
        shutil.copy(release / deb, top / name)
        sign(top / name, own_key)
    corrupted_copy(release / deb, top / "changed" / deb)
    shutil.copy(own_key[2], top / "own-key.pgp")
    return top


@pytest.fixture(scope="module")
def apt_system(release, previous, native_system, debian_system, repositories):
    """A system of this machine's architecture, used by each of the tests
    below in turn, with the repositories in its /tmp."""
    suite, arch, _ = native_system
    root = debian_system(suite, arch)
    shutil.copytree(repositories, root / "tmp/repositories")
    if previous:
        repository(previous, root / "tmp/repositories/previous", arch)
    return root


def apt(root, script):
    """A shell script in a system, as root there, with `adds DIR [KEY]`: the
    repository in DIR as its users add it, with KEY (the release's unless
    named), then apt-get update. Its status, output and errors."""
    functions = f"""
cd /tmp/repositories
adds() {{
  mkdir -p /etc/apt/keyrings && cp "${{2:-$1/hello-archive-keyring.pgp}}" {KEYRING}
  echo "deb [signed-by={KEYRING}] file:/tmp/repositories/$1 ./" >/etc/apt/sources.list.d/hello.list
  apt-get update -q 2>&1
}}
"""
    result = in_system(root, "sh", "-ec", functions + script)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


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


def test_installs_runs_and_purges_without_a_trace(release, foreign_system, debian_system):
    """apt installs the package (from the signed repository, or as a file
    where the table says so) with its dependencies, its program prints
    its line, there is no /usr/bin/hello, and purging it leaves nothing."""
    suite, arch, how = foreign_system
    root = debian_system(suite, arch)
    repository(release, root / "tmp/repositories/repo", arch)
    if how == "repository" and release.signed:
        install = "adds repo >/dev/null && apt-get install -y -q hello-greeting"
    else:
        install = f"apt-get install -y -q ./repo/{release.debs[arch]}"
    status, out, errors = apt(root, f"""
{install} >/dev/null
files=$(dpkg -L hello-greeting | while read -r path; do [ -d "$path" ] || echo "$path"; done)
hello-greeting | od -An -c
[ ! -e /usr/bin/hello ] || echo "/usr/bin/hello, which the package must leave alone"
apt-get purge -y -q hello-greeting >/dev/null
for path in $files /usr/share/doc/hello-greeting; do [ ! -e "$path" ] || echo "left: $path"; done
""")
    assert status == 0 and out.splitlines() == [od(release.behaviour("pipe")[0])], out + errors


def test_apt_refuses_it_where_the_c_library_is_too_old(release, refused_system, debian_system):
    suite, arch, _ = refused_system
    root = debian_system(suite, arch)
    repository(release, root / "tmp/repositories/repo", arch)
    status, out, errors = apt(root, f"apt-get install -y -q ./repo/{release.debs[arch]}")
    assert status != 0 and "Depends: libc6" in out + errors, out + errors


@pytest.mark.slow
def test_piuparts_installs_upgrades_and_purges(release, previous, native_system, debian_system, tmp_path):
    """From the release's repository (or, given, the release before's) to
    this release's package; the package file alone where the table says
    so, or the release is not signed."""
    as_root("piuparts makes Debian systems")
    needs("piuparts")
    suite, arch, how = native_system
    system = debian_system(suite, arch, copy=False)
    deb = tmp_path / release.debs[arch]
    shutil.copy(release / release.debs[arch], deb)
    sources = sources_of(suite)
    options = ["-e", system, "-d", suite, "-m", sources[0].split()[1], "-l", tmp_path / "piuparts.log",
               *(f"--extra-repo={line}" for line in sources[1:])]
    upgrade = how == "repository" and release.signed
    if upgrade:
        start = previous or release
        repo = repository(start, tmp_path / "repo", arch)
        options += ["--bindmount", repo, f"--extra-repo=deb [signed-by={repo}/{start.keyring.name}] file:{repo} ./"]
    result = run("piuparts", *options, deb, env={"TMPDIR": str(tmp_path), "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
    log = (tmp_path / "piuparts.log").read_text() if (tmp_path / "piuparts.log").exists() else result.stderr.decode()
    assert result.returncode == 0, log[-4000:]
    assert "PASS: Installation and purging test." in log
    if upgrade:
        assert "PASS: Installation, upgrade and purging tests." in log, "no upgrade from the repository: " + log[-2000:]
