"""What the release checks share: the release folder under check, what it
should hold, and the helpers that run its programs and make Debian systems.

A release is checked on what it ships and nothing else: what it should hold
(its version, its table of targets, its Debian packaging and its docs) is
read from its own source archive, whether it is signed from the files
beside it, and every key a check signs with is one it makes. packaging/check
runs these; pytest can too, a test at a time:

    pytest-3 packaging/checks/test_debs.py -k 'program and i386' --release DIR
"""
import contextlib
import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import tempfile

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
GREETING = b"Hello, World!\n"
FULL = b"hello: write error: No space left on device\n"
# The programs the checks run, and the package that has each.
PACKAGES = {
    "apt-ftparchive": "apt-utils", "autopkgtest": "autopkgtest", "chroot": "coreutils",
    "diffoscope": "diffoscope-minimal", "dpkg-deb": "dpkg", "dpkg-parsechangelog": "dpkg-dev",
    "dpkg-source": "dpkg-dev", "gpg": "gpg", "gpg-agent": "gpg-agent", "gpgv": "gpgv", "jq": "jq",
    "lintian": "lintian", "mmdebstrap": "mmdebstrap", "osslsigncode": "osslsigncode",
    "piuparts": "piuparts", "podman": "podman", "qemu-aarch64-static": "qemu-user-static",
    "readelf": "binutils", "runc": "runc", "skopeo": "skopeo", "sqv": "sqv", "unshare": "util-linux",
    "unzip": "unzip",
    "wine": "wine", "arch-test": "arch-test",
}


def pytest_addoption(parser):
    group = parser.getgroup("release", "the release under check")
    group.addoption("--release", default=str(TOP / "build/dist"), help="the release folder (build/dist)")
    group.addoption("--previous", help="the folder of the release before, which the upgrade starts from")


def run(*argv, check=False, **options):
    """A command's CompletedProcess, its output captured as bytes."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([str(arg) for arg in argv], check=check, **options)


def text(*argv, **options):
    """A command's standard output, which must succeed, as text."""
    result = run(*argv, **options)
    assert result.returncode == 0, f"{' '.join(map(str, argv))}: status {result.returncode}: " \
                                   f"{result.stderr.decode(errors='replace')}"
    return result.stdout.decode()


def needs(*programs):
    """Fails the check, naming the package to install, unless every program
    is there: a check that cannot run says so, and never passes."""
    missing = [f"{program} (apt-get install {PACKAGES.get(program, program)})"
               for program in programs if not shutil.which(program)]
    if missing:
        pytest.fail("needs " + ", ".join(missing), pytrace=False)


def gpgv(folder, home, listing=None):
    """gpgv's check of a release folder's SHA256SUMS.asc over LISTING
    (SHA256SUMS unless given), with the folder's public key alone, in a
    home of its own; gpgv's status lines are its standard output."""
    home.mkdir(mode=0o700, exist_ok=True)
    return run("gpgv", "--homedir", home, "--status-fd", "1", "--keyring", folder / "hello-archive-keyring.pgp",
               folder / "SHA256SUMS.asc", listing or folder / "SHA256SUMS")


def as_root(what):
    if os.geteuid() != 0:
        pytest.fail(f"{what}: run the release checks as root", pytrace=False)


def changed(source, copy):
    """A copy of a file with its middle byte changed, for a check to refuse."""
    data = bytearray(pathlib.Path(source).read_bytes())
    data[len(data) // 2] = (data[len(data) // 2] + 1) % 256
    pathlib.Path(copy).write_bytes(bytes(data))
    return pathlib.Path(copy)


def shown(data):
    return repr(bytes(data))[1:]


def assert_greets(result, what):
    """A run that printed exactly the line, nothing else, and ended with 0."""
    assert (result.stdout, result.stderr, result.returncode) == (GREETING, b"", 0), \
        f"{what} printed {shown(result.stdout)}, {shown(result.stderr)} on standard error, status {result.returncode}"


def assert_reports_full(argv, what, diagnostic=FULL, **options):
    """On a full device, the program says so in one line and ends with 1."""
    with open("/dev/full", "wb") as full:
        result = run(*argv, stdout=full, **options)
    assert (result.returncode, result.stderr) == (1, diagnostic), \
        f"{what} on /dev/full: status {result.returncode}, standard error {shown(result.stderr)}"


# The environment of a command in a root or system of its own: none of
# this machine's (its TMPDIR, for one, is not there).
INSIDE = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LC_ALL": "C.UTF-8"}


def in_root(root, *argv, **options):
    """Runs a command in a root file system as its own / (a foreign one
    under qemu, which binfmt_misc names)."""
    return run("chroot", root, *argv, env=INSIDE, **options)


def in_system(root, *argv, **options):
    """Runs a command in a Debian system as its users' commands run: with
    /proc, /sys and terminals, in a mount namespace of its own, so that
    nothing mounted for it outlives it."""
    script = 'root=$1 && shift && mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" && ' \
             'mkdir -p "$root/dev/pts" && mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && ' \
             'exec chroot "$root" "$@"'
    return run("unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root, *argv, env=INSIDE,
               **options)


class Release:
    """A release folder, and what it should hold by its own source archive."""

    def __init__(self, folder, work):
        self.folder = folder = pathlib.Path(folder).resolve()
        if not folder.is_dir():
            raise pytest.UsageError(f"no release folder {folder}: packaging/build makes it")
        archives = [path for path in folder.glob("hello-*.tar.gz")
                    if re.fullmatch(r"hello-[0-9]+\.[0-9]+\.[0-9]+\.tar\.gz", path.name)]
        if len(archives) != 1:
            raise pytest.UsageError(f"{folder} holds {len(archives)} source archives hello-VERSION.tar.gz, not one:"
                                    " the checks read what the release should hold from it")
        self.sources = archives[0]
        # git archive's: the commit in a pax header, and its time on every entry.
        with tarfile.open(self.sources) as tar:
            self.commit = tar.pax_headers.get("comment", "")
            self.time = tar.next().mtime
            tar.extractall(work)
        self.tree = pathlib.Path(work) / self.sources.name[:-len(".tar.gz")]
        self.version = text(TOP / "tools/version", self.tree).strip()
        self.debian = self.tree / "packaging/debian"
        self.debian_version = text("dpkg-parsechangelog", "-l", self.debian / "changelog", "-S", "Version").strip()
        table = self.tree / "linux/targets.txt"
        columns = text(TOP / "tools/targets", "--table", table, "--columns").split()
        self.targets = [dict(zip(columns, row.split("\t")))
                        for row in text(TOP / "tools/targets", "--table", table, *columns).splitlines()]
        self.native = text("dpkg", "--print-architecture").strip()
        self.release = text("sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME").strip()
        self.signed = (folder / "SHA256SUMS.asc").exists()
        self.keyring = folder / "hello-archive-keyring.pgp"
        version, debian = self.version, self.debian_version
        self.debs = {row["arch"]: f"hello-greeting_{debian}_{row['arch']}.deb" for row in self.targets}
        self.buildinfos = {arch: deb[:-len(".deb")] + ".buildinfo" for arch, deb in self.debs.items()}
        self.statics = {row["arch"]: f"hello-{version}-{row['archive']}" for row in self.targets
                        if row["static"] == "yes"}
        self.windows = f"hello-{version}-windows-x64"
        self.image = f"hello-{version}-oci.tar"
        self.dsc = f"hello-greeting_{debian}.dsc"
        self.orig = f"hello-greeting_{version}.orig.tar.gz"
        self.debian_tar = f"hello-greeting_{debian}.debian.tar.xz"

    def row(self, arch):
        return next(row for row in self.targets if row["arch"] == arch)

    def systems(self):
        """The Debian systems that the table names: (suite, arch, how)."""
        return [(system.split(":")[0], row["arch"], system.split(":")[1])
                for row in self.targets if row["systems"] != "-" for system in row["systems"].split()]

    def __truediv__(self, name):
        return self.folder / name


def release_of(config, option="--release"):
    """The release that an option names, read once per run."""
    cache = config.__dict__.setdefault("_hello_releases", {})
    folder = config.getoption(option)
    if folder is None:
        return None
    if folder not in cache:
        work = tempfile.mkdtemp(prefix="release-")
        config.add_cleanup(lambda: shutil.rmtree(work, ignore_errors=True))
        cache[folder] = Release(folder, work)
    return cache[folder]


@pytest.fixture(scope="session")
def release(pytestconfig):
    return release_of(pytestconfig)


@pytest.fixture(scope="session")
def previous(pytestconfig):
    return release_of(pytestconfig, "--previous")


def pytest_generate_tests(metafunc):
    """Tests of one thing of each kind, a test for each: by architecture
    (arch: every row; static: every static archive), by image platform,
    by Debian system."""
    release = release_of(metafunc.config)
    names = metafunc.fixturenames
    if "arch" in names:
        metafunc.parametrize("arch", [row["arch"] for row in release.targets])
    if "static" in names:
        metafunc.parametrize("static", sorted(release.statics))
    if "sbom" in names:
        metafunc.parametrize("sbom", [f"{name}.cdx.json" for name in [*release.statics.values(), release.windows]])
    if "platform" in names:
        metafunc.parametrize("platform", [row["oci"] for row in release.targets])
    # The Debian systems: this machine's architecture's, which piuparts
    # tests; the foreign ones; and those that must refuse the package.
    systems = {"native_system": [s for s in release.systems() if s[1] == release.native and s[2] != "refused"],
               "foreign_system": [s for s in release.systems() if s[1] != release.native and s[2] != "refused"],
               "refused_system": [s for s in release.systems() if s[2] == "refused"]}
    # (A system's tests share it, so they run one after another, on one
    # worker where pytest-xdist runs them.)
    for name, found in systems.items():
        if name in names:
            metafunc.parametrize(name, [pytest.param(s, id=f"{s[0]}-{s[1]}",
                                                     marks=pytest.mark.xdist_group(f"{s[0]}-{s[1]}"))
                                        for s in found], scope="module")


def pytest_collection_modifyitems(config, items):
    """The slow checks first, so that they overlap the rest (marked slow);
    those of an upgrade from the release before only where it is given."""
    if config.getoption("--previous") is None:
        upgrades = [item for item in items if "previous" in item.fixturenames
                    and item.get_closest_marker("upgrade") is not None]
        config.hook.pytest_deselected(items=upgrades)
        items[:] = [item for item in items if item not in upgrades]
    items.sort(key=lambda item: item.get_closest_marker("slow") is None)


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes minutes; run first, beside the rest")
    config.addinivalue_line("markers", "upgrade: needs the release before (--previous)")


@contextlib.contextmanager
def locked(path):
    """Holds a lock on a file (made if need be) meanwhile."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.fixture(scope="session")
def libraries(release, tmp_path_factory):
    """The folder of each architecture's libraries, unpacked from its
    release's archive, shared with the build (packaging/lib/libraries).
    Brought up to date once a check, for every architecture at once, by
    the first worker that asks: each run of it asks apt for the candidates,
    which takes seconds of processor time."""
    folder = TOP / "build/libraries"
    shared = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        shared = shared.parent  # the workers' folders are in the run's
    made = shared / "libraries-made"

    def of(arch):
        with locked(shared / "libraries.lock"):
            if not made.exists():
                result = run(TOP / "packaging/lib/libraries", "--table", release.tree / "linux/targets.txt", folder,
                             *release.debs)
                assert result.returncode == 0, result.stderr.decode()
                made.touch()
        return sorted((folder / arch).iterdir())
    return of


@pytest.fixture(scope="session")
def debian_system(release, tmp_path_factory):
    """A Debian system of the table, made once into build/systems
    (packaging/lib/systems, which CI runs early): the system itself, for a
    tool that copies it (piuparts), or a copy of it to use once."""
    def system(suite, arch, copy=True):
        as_root("Debian systems are made and entered as root")
        name = f"{suite}-{arch}"
        result = run(TOP / "packaging/lib/systems", "--table", release.tree / "linux/targets.txt", name)
        assert result.returncode == 0, f"the Debian system {name} could not be made: {result.stderr.decode()}"
        if not copy:
            return TOP / "build/systems" / name
        root = tmp_path_factory.mktemp(name) / "root"
        text("cp", "-a", TOP / "build/systems" / name, root)
        return root
    return system


def sources_of(suite):
    """The archive's sources.list lines for a Debian release, its security
    updates included (tools/debian-mirror)."""
    return text(TOP / "tools/debian-mirror", "--sources", suite).splitlines()


def lintian(*files):
    """lintian --pedantic's tags for the files: [(level, package, tag, rest)],
    O for an overridden one."""
    needs("lintian")
    result = run("lintian", "--pedantic", "--display-info", "--display-experimental", "--show-overrides",
                 "--fail-on", "none", *files)
    assert result.returncode == 0, f"lintian could not check {files}: {result.stderr.decode()}"
    found = []
    for line in result.stdout.decode().splitlines():
        match = re.match(r"([EWIPXO]): (\S+?)(?: \S+)?: (\S+) ?(.*)", line)
        if match:
            found.append(match.groups())
    return found


def overrides(debian):
    """The tags that a Debian packaging folder overrides, by package, read
    from its override files (each saying why)."""
    found = {}
    files = [(debian / "source/lintian-overrides", None), *((path, path.name.split(".")[0])
                                                             for path in debian.glob("*.lintian-overrides"))]
    for path, package in files:
        if not path.exists():
            continue
        for line in path.read_text().splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                match = re.match(r"(?:(\S+?)(?: source)?: )?(\S+)", line)
                found.setdefault(match.group(1) or package, set()).add(match.group(2))
    return found


def assert_lintian_clean(release, *files):
    """lintian reports nothing, and overrides only what the override files
    say (an override that is not used it reports itself)."""
    tags = lintian(*files)
    reported = [f"{level}: {package}: {tag} {rest}" for level, package, tag, rest in tags if level != "O"]
    assert not reported, "lintian reports:\n" + "\n".join(reported)
    allowed = overrides(release.debian)
    stray = [f"{package}: {tag}" for level, package, tag, _ in tags
             if level == "O" and tag not in allowed.get(package, set())]
    assert not stray, "lintian overrides tags that no override file of the release names: " + ", ".join(stray)


def mmdebstrap(suite, target, *options, arch=None):
    """Makes a minimal Debian system with the archive's packages of a
    release, its security updates included."""
    needs("mmdebstrap", "arch-test")
    argv = ["mmdebstrap", "--quiet", *options, *([f"--architectures={arch}"] if arch else []), suite, target,
            *sources_of(suite)]
    return run(*argv)


@pytest.fixture(scope="module")
def containers(request):
    """The environment of podman and skopeo: a store of the check's own
    (packaging/image/store), which goes with it."""
    as_root("podman runs the images as root")
    needs("podman", "runc", "skopeo", "jq")
    # (podman takes a run root of 50 characters at most.)
    store = tempfile.mkdtemp(prefix="podman-")
    request.addfinalizer(lambda: shutil.rmtree(store, ignore_errors=True))
    environment = dict(line.split("=", 1) for line in text(TOP / "packaging/image/store", store).splitlines())
    return {**environment, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": store}


def outdated(release, sbom):
    """What an SBOM names at a version older than the archive's candidate
    for its architecture and Debian release, a line each, naming both
    (packaging/lib/libraries --candidates)."""
    import urllib.parse
    wanted = {}
    for component in sbom["components"]:
        purl = urllib.parse.urlparse(component["purl"])
        name, version = (urllib.parse.unquote(part) for part in purl.path.split("/")[-1].split("@"))
        query = dict(urllib.parse.parse_qsl(purl.query))
        wanted.setdefault(query["distro"], []).append((name, query["arch"], version))
    found = []
    for suite, packages in wanted.items():
        names = [name if arch == "all" else f"{name}:{arch}" for name, arch, _ in packages]
        candidates = {(name, arch): version for name, arch, version in
                      (line.split() for line in text(TOP / "packaging/lib/libraries", "--table",
                                                     release.tree / "linux/targets.txt", "--candidates", suite,
                                                     TOP / "build/libraries", *names).splitlines())}
        for name, arch, version in packages:
            candidate = candidates.get((name, arch))
            if candidate is None:
                found.append(f"{name} ({arch}) {version}: the archive of Debian {suite} has none")
            elif run("dpkg", "--compare-versions", version, "lt", candidate).returncode == 0:
                found.append(f"{name} ({arch}) {version}, where the archive of Debian {suite} has {candidate}")
    return found


def make_key(folder, who):
    """An OpenPGP key of the check's own, its secret and public keys as
    files in folder: (secret file, fingerprint, public file, its keyring).
    (The keyring has a short path of its own: gpg-agent's socket is there,
    and a socket's path has room for 107 characters only.)"""
    needs("gpg", "gpg-agent")
    # (The secret key's folder and file are the owner's alone from the
    # start: no other account may read a key at any time.)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    folder.chmod(0o700)
    home = pathlib.Path(tempfile.mkdtemp(prefix="g"))
    environment = {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}
    text("gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key", who, "ed25519", "sign", "1d",
         env=environment)
    fingerprint = next(line.split(":")[9] for line in text("gpg", "--batch", "--with-colons", "--list-secret-keys",
                                                          env=environment).splitlines() if line.startswith("fpr:"))
    secret, public = folder / "secret.pgp", folder / "public.pgp"
    with open(os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600), "wb") as file:
        file.write(run("gpg", "--batch", "--export-secret-keys", fingerprint, env=environment).stdout)
    public.write_bytes(run("gpg", "--batch", "--export", fingerprint, env=environment).stdout)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    return secret, fingerprint, public, home
